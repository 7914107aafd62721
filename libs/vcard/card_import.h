#pragma once
// Cards from outside: bringing one card to vCard 4.0, and turning an imported .vcf text
// into cards ready to be stored one per file, with the photos too large to stay inline.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/vcard/vcard_error.h"
#include "platform/base/result.h"

namespace nimbrel::vcard {

// An inline PHOTO of this many Base64 characters or more leaves the card: its decoded size
// exceeds the inline photo limit.
inline constexpr std::size_t min_moved_photo_chars = 349'528;
inline constexpr std::size_t max_card_file_stem = 120;

struct InlinePhoto {
  std::string data;  // Base64, white space removed, not decoded
  std::string media_type;

  friend bool operator==(const InlinePhoto&, const InlinePhoto&) = default;
};

struct UpgradedCard {
  std::string text;
  std::optional<InlinePhoto> photo;
};

// The card as vCard 4.0; a 4.0 card comes back byte for byte. A large inline PHOTO takes
// `photo_name` as its value, written as given (a name that passed the vault path rules, so
// no line break), and its data goes into the result. Fails only where parse_vcard does.
Result<UpgradedCard, VcardError> upgrade_vcard(std::string_view text, std::string_view photo_name);

struct PhotoFile {
  std::string file_name;  // the bare name, ending in ".jpg"
  std::string data;       // Base64, white space removed; the caller decodes it

  friend bool operator==(const PhotoFile&, const PhotoFile&) = default;
};

struct ImportCard {
  std::string uid;
  std::string file_name;
  std::string text;
  std::optional<PhotoFile> photo;
};

struct ImportBatch {
  std::vector<ImportCard> cards;
  std::size_t skipped = 0;     // UID already in the book or earlier in the text
  std::size_t unreadable = 0;  // cards that cannot be used
};

// The cards of an imported text, in order, each with a UID, a name, a file name and its
// photo. A moved photo's PHOTO value is its vault path inside `folder` (the address book's
// folder); a card whose photo path the vault path rules refuse counts as unreadable.
ImportBatch vcards_for_import(std::string_view text, std::span<const std::string> existing_uids,
                              std::string_view folder);

// A file name made of the UID's safe characters, at most 120 of them, ending in ".vcf".
std::string import_file_name(std::string_view uid);

}  // namespace nimbrel::vcard
