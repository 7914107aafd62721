#pragma once
// Reading a Radicale storage folder: finding the collections below the folder a user
// picked (the storage folder, collection-root, one user's folder or one collection), and
// reading the collections of one kind whole, properties and items. Blocking file-system
// work for the blocking pool; nothing is cached and no lock is taken.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace nimbrel::davimport {

enum class CollectionKind { calendar, address_book };

// "VCALENDAR" or "VADDRESSBOOK", the "tag" of a collection's properties.
std::string_view kind_tag(CollectionKind kind);
// "Calendar" or "Contacts", the vault folder the collections go below.
std::string_view kind_root_folder(CollectionKind kind);
// ".ics" or ".vcf".
std::string_view kind_extension(CollectionKind kind);

struct RadicaleItem {
  std::string name;   // ill-formed UTF-8 of the file name replaced by U+FFFD
  std::string bytes;  // the whole file
};

struct RadicaleCollection {
  std::string name;  // the collection folder's name
  std::vector<RadicaleItem> items;  // in path order
  std::optional<std::string> display_name;
  std::optional<std::string> color;
  std::optional<std::string> description;
  std::optional<std::string> timezone;  // the TZID of the calendar's VTIMEZONE
};

// The collection folders below `folder`, or the text that tells the user what to pick.
Result<std::vector<std::filesystem::path>, std::string> radicale_collections(const std::filesystem::path& folder);

// The collections of one kind among `folders`; others are skipped. A folder or item that
// cannot be read ends the call with "{path}: {reason}".
Result<std::vector<RadicaleCollection>, std::string> read_radicale_collection(
    std::span<const std::filesystem::path> folders, CollectionKind kind);

// The TZID of the first VTIMEZONE of an iCalendar text; none when there is none or the
// text does not parse.
std::optional<std::string> timezone_tzid(std::string_view text);

}  // namespace nimbrel::davimport
