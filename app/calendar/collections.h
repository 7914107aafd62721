#pragma once
// Calendars and address books as folders of a vault: "Calendar/{name}" or
// "{area}/{shared|internal}/Calendar/{name}" (and the same with "Contacts"), each with its
// settings file and one .ics or .vcf file per item. Nothing is cached: every call lists the
// store and reads the files again, so a change by any road is seen by the next call. An item
// is found by the UID inside its file, never by its file name.
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "app/startup/state_construction.h"
#include "app/errors/shell_error.h"
#include "libs/contracts/entry.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/json/answer.h"
#include "platform/json/record.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/task.h"
#include "platform/yaml/value.h"

namespace nimbrel::app::calendar {

inline constexpr std::string_view calendar_kind = "Calendar";
inline constexpr std::string_view contacts_kind = "Contacts";

struct CollectionFolder {
  std::string id;
  std::string path;
  friend bool operator==(const CollectionFolder&, const CollectionFolder&) = default;
};

// A calendar as the calendar commands list it.
struct CalendarInfo {
  std::string vault;
  std::string id;
  std::string display_name;
  std::optional<std::string> color;
  friend bool operator==(const CalendarInfo&, const CalendarInfo&) = default;
};
constexpr auto json_record(json::tag_t<CalendarInfo>) {
  using C = CalendarInfo;
  return json::record("CalendarInfo", json::required("vault", &C::vault).describe("The vault's id"),
                      json::required("id", &C::id)
                          .describe("Its folder name; \"{area}~{tier}~{name}\" for one in a shared or internal area"),
                      json::required("displayName", &C::display_name).describe("Its name"),
                      json::optional("color", &C::color).describe("Its colour as its settings give it; absent: none"));
}

// An address book as the contact commands list it.
struct AddressBookInfo {
  std::string vault;
  std::string id;
  std::string display_name;
  friend bool operator==(const AddressBookInfo&, const AddressBookInfo&) = default;
};
constexpr auto json_record(json::tag_t<AddressBookInfo>) {
  using B = AddressBookInfo;
  return json::record("AddressBookInfo", json::required("vault", &B::vault).describe("The vault's id"),
                      json::required("id", &B::id)
                          .describe("Its folder name; \"{area}~{tier}~{name}\" for one in a shared or internal area"),
                      json::required("displayName", &B::display_name).describe("Its name"));
}

struct EventFile {
  std::string calendar;
  std::string path;
  friend bool operator==(const EventFile&, const EventFile&) = default;
};

struct FoundItem {
  std::string collection;
  std::string path;
  std::string text;  // the bytes as read, for the content-line reader
};

template <class T>
using Task = runtime::asio::awaitable<Result<T, ShellError>>;

// "Busy" or "…~Busy", case-sensitive: the calendars free/busy publishing writes.
bool is_free_busy_calendar(std::string_view id);

// The collections of a kind, sorted by id (stable), and (with `with_items`) the files where
// collections can be, as path and size, which collection_items picks each folder's own from.
// Fails only with the index's store error.
struct CollectionListing {
  std::vector<CollectionFolder> folders;
  std::vector<contracts::Entry> entries;  // in path order
};
Task<CollectionListing> list_collections(SharedState state, codec::Ulid vault, std::string_view kind, bool with_items);
Task<std::vector<CollectionFolder>> collection_folders(SharedState state, codec::Ulid vault, std::string_view kind);
// The files of the listing directly in `folder` whose name ends in `extension` (".ics",
// ".vcf"; any case), in path order.
std::vector<const contracts::Entry*> collection_items(const CollectionListing& listing, std::string_view folder,
                                                      std::string_view extension);
// Item files read batch by batch, each batch in one pool task (at most 64 files and, past the
// first, 16 MiB as listed), the next two asked for while the caller works on the one it has:
// reading file by file would cost a few thread wake-ups each, more than parsing the file, and
// with a second batch waiting the pool goes from one batch to the next without a wake-up.
class ItemReader {
 public:
  using Texts = std::vector<std::optional<std::string>>;
  ItemReader(SharedState state, codec::Ulid vault, std::span<const contracts::Entry* const> files);
  // The bytes of the next batch of files, in order, for the content-line reader; none for a
  // file that cannot be read (gone since the listing, too large). Empty after the last.
  runtime::asio::awaitable<Texts> next();

 private:
  struct Ahead {
    std::size_t files = 0;
    runtime::TaskHandle<Texts> task;
  };
  void start_batch(const runtime::asio::any_io_executor& executor);

  SharedState state_;
  codec::Ulid vault_;
  std::span<const contracts::Entry* const> files_;
  std::size_t planned_ = 0;  // files handed to a batch so far
  std::deque<Ahead> ahead_;
};
// The .ics files directly in each calendar but the free/busy ones; a calendar whose folder
// cannot be listed is skipped.
Task<std::vector<EventFile>> list_event_files(SharedState state, codec::Ulid vault);
// The first file, calendars by id and files by path, whose UID is `id`; unreadable files are
// skipped.
Task<std::optional<FoundItem>> find_event_file(SharedState state, codec::Ulid vault, std::string id);
Task<std::optional<FoundItem>> find_contact_file(SharedState state, codec::Ulid vault, std::string id);
// Every card of every address book (with a query that is not blank: those contact_matches
// keeps), as contact records, books by id and files by path.
Task<std::vector<nlohmann::json>> vault_contacts(SharedState state, codec::Ulid vault, std::optional<std::string> query);
// The same rows written into `out` as elements of the array it is in.
Task<void> write_vault_contacts(SharedState state, codec::Ulid vault, std::optional<std::string> query,
                                json::TextWriter& out);

// The settings file's top-level mapping; empty for a missing, unreadable or broken file or
// another top-level value. A file the YAML reader refuses (its alias budget, its depth,
// ill-formed text) is logged once, with its path.
runtime::asio::awaitable<yaml::Mapping> read_collection_settings(SharedState state, codec::Ulid vault,
                                                                 std::string folder, std::string file);
runtime::asio::awaitable<yaml::Mapping> read_calendar_settings(SharedState state, codec::Ulid vault,
                                                               std::string folder);
// The value under `key` when it is a string (tags looked through).
std::optional<std::string> yaml_string(const yaml::Mapping& mapping, std::string_view key);

// The part of an id after its last '~'.
std::string default_collection_name(std::string_view id);
// One row per calendar, free/busy ones included.
Task<std::vector<CalendarInfo>> vault_calendars(SharedState state, codec::Ulid vault);

// "{kind}/{id}", or "{area}/{tier}/{kind}/{name}" for "area~tier~name", normalised. Only ids
// a listing finds again pass: bad_request "not a collection id: {id}" for two or four and
// more parts, a tier other than "shared" or "internal", an area starting with ".", or a part
// holding "/" or "\"; the path rules' invalid_path otherwise.
Result<std::string, ShellError> collection_folder_path(std::string_view kind, std::string_view id);

// Letters and digits of any script, '-', '.' and '_' kept; every other character one '_'.
std::string item_file_stem(std::string_view id);

// The vault ids of the texts that read as ULIDs, in order, repeats kept; without a list,
// every registry record's id in registry order.
std::vector<codec::Ulid> selected_vaults(AppState& state, const std::optional<std::vector<std::string>>& vaults);

}  // namespace nimbrel::app::calendar
