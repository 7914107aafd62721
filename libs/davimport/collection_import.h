#pragma once
// Turning the Radicale collections read from disk into vault folders and files: a folder
// name per collection, a calendar's settings text, and each item checked and prepared.
// Pure: the caller writes the results and reports the reasons.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/davimport/radicale_storage.h"
#include "platform/base/result.h"
#include "platform/codec/bytes.h"

namespace nimbrel::davimport {

// One folder name per collection, unique within the call (ASCII case folded): the safe form
// of the display name, else of the Radicale folder name, else "imported", with "-2", "-3"
// added on repeats.
std::vector<std::string> collection_folder_name(CollectionKind kind, std::span<const RadicaleCollection> collections);

// The calendar.yaml of an imported calendar: displayName, then color, timezone and
// description when known. Empty when the YAML writer refuses a value.
std::string collection_settings_yaml(const RadicaleCollection& collection, std::string_view folder_name);

struct ImportPhoto {
  std::string path;  // vault path beside the card
  codec::Bytes bytes;
};

struct ImportItem {
  std::string path;
  std::string content;
  std::optional<ImportPhoto> photo;
};

// UID to the name of the item file that carried it; one per collection.
using SeenUids = std::unordered_map<std::string, std::string>;

// The item ready to write into `folder`, or the reason it is left out. Calendar items are
// kept byte for byte; cards are brought to vCard 4.0, a large photo moved to a file.
Result<ImportItem, std::string> import_collection_items(CollectionKind kind, std::string_view folder,
                                                        std::string_view item_name, std::string_view bytes,
                                                        SeenUids& seen);

}  // namespace nimbrel::davimport
