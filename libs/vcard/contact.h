#pragma once
// The contact model: one vCard per file. Reading takes out what the contact list, the
// editor and the search show; writing builds a new 4.0 card or edits a card of any version
// in place, so every line the edit does not govern stays as it was in the file.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ical/content_lines.h"
#include "libs/vcard/vcard_error.h"
#include "platform/base/result.h"

namespace nimbrel::vcard {

// An inline photo whose decoded size is estimated above this is not offered or stored.
inline constexpr std::size_t max_inline_photo_bytes = 262'144;

// The editable fields of a contact. An absent optional field leaves the card's value
// alone (org and note excepted: absent removes them); an empty one removes it.
struct ContactFields {
  std::string fn;  // used exactly as received
  std::vector<std::string> emails;
  std::vector<std::string> phones;
  std::optional<std::string> org;
  std::optional<std::string> note;
  std::optional<std::string> photo_uri;
  std::optional<std::vector<std::string>> categories;
  std::optional<std::string> page;  // vault path of a linked page
};

using Properties = std::span<const ical::Property>;

// Exactly one VCARD with a non-blank first UID.
Result<ical::Component, VcardError> parse_vcard(std::string_view text);

// Readers; they never fail, a missing property gives the empty or absent value.
std::string contact_name(Properties properties);
std::vector<std::string> vcard_emails(Properties properties);
std::vector<std::string> vcard_phones(Properties properties);
std::optional<std::string> vcard_org(Properties properties);
// A data: URI (inline Base64 data turned into one) or the value as written; none when
// missing, blank or an inline photo too large to offer.
std::optional<std::string> vcard_photo_uri(Properties properties);
std::vector<std::string> vcard_categories(Properties properties);
// The query against name, UID, addresses, phones, organisation and note, Unicode
// lower-cased on both sides; the empty query matches every card.
bool contact_matches(Properties properties, std::string_view query);

// The decoded size of a Base64 payload as the photo limits estimate it.
std::size_t estimated_decoded_size(std::string_view payload);

// Refuses a photo URI that is neither a Base64 data: URI within the size limit nor a
// vault-relative path; the value is written unescaped, so no control character passes.
Result<void, VcardError> check_photo_uri(const ContactFields& fields);

std::string new_vcard(const ContactFields& fields, std::string_view uid);
Result<std::string, VcardError> edit_vcard(const ContactFields& fields, std::string_view stored);
void apply_contact_fields(const ContactFields& fields, ical::Component& card);

}  // namespace nimbrel::vcard
