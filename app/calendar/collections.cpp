/*
 * Finds a vault's calendars and address books from its file paths and reads the items in them.
 * list_collections comes first: it yields the folders and, on request, a path-sorted list of
 * files, which collection_items searches by folder. visit_items takes those files through an
 * ItemReader, which reads batches ahead, and hands each text to a visitor; the searches by UID and
 * the contact listings are such visitors. Settings files are read separately and fall back to
 * defaults, and collection_folder_path leads from a collection's id back to its folder.
 */
#include "app/calendar/collections.h"

#include <algorithm>
#include <functional>
#include <iterator>

#include "app/calendar/contact_record.h"
#include "app/errors/store_errors.h"
#include "app/vaults/vault_files.h"
#include "libs/contracts/vault_path.h"
#include "libs/ical/calendar_object.h"
#include "libs/vaultstore/store_registry.h"
#include "libs/vcard/contact.h"
#include "platform/base/ascii.h"
#include "platform/log/log.h"
#include "platform/unicode/char_class.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"
#include "platform/yaml/reader.h"

namespace nimbrel::app::calendar {

namespace asio = runtime::asio;

namespace {

constexpr std::string_view log_target = "calendar";

// Keeps empty parts and always gives at least one: "a~~b" becomes "a", "" and "b", and an empty
// text a single empty part. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// `extension` must be lower case, as only the path is lowered: "Trip.ICS" matches ".ics". The
// callers pass extensions of four characters, which is what the size test assumes; with a longer
// one the subtraction could wrap below zero.
bool has_extension(std::string_view path, std::string_view extension) {
  return path.size() >= 4 && ascii_lower(path.substr(path.size() - extension.size())) == extension;
}

// The first UID counts, its name in any case, with the text escapes undone so that it compares
// with an id as callers give it. A card without a UID yields an empty string.
std::string card_id(const vcard::Properties& properties) {
  for (const auto& p : properties)
    if (equals_ignore_ascii_case(p.name, "UID")) return ical::unescape_text(p.value);
  return "";
}

}  // namespace

// Ids of shared calendars end in "~" and the folder's name, so "ann~shared~Busy" is covered too.
// The comparison is case-sensitive.
bool is_free_busy_calendar(std::string_view id) { return id == "Busy" || id.ends_with("~Busy"); }

namespace {

// The collection folders of the kind that a file at `path` shows, added to `folders` (a
// folder repeated right after itself once).
void add_folders_of(std::vector<CollectionFolder>& folders, std::string_view kind, std::string_view path) {
  // Only the last folder added is compared, which is cheap and catches the usual run of files in
  // one folder; list_collections removes the repeats that remain.
  const auto add = [&](std::string id, std::string_view folder) {
    if (folders.empty() || folders.back().path != folder) folders.push_back({std::move(id), std::string(folder)});
  };
  // Only the first five parts matter: a file at depth 3 or 5 and more shows its folders.
  std::string_view parts[5];
  // For "K/Work/a.ics", where K is the kind, `count` ends at 2 and the folder is "K/Work" with the
  // id "Work". For "ann/shared/K/Work/a.ics" it ends at 4, and the folder "ann/shared/K/Work" gets
  // the id "ann~shared~Work". The file's own name is never a part, because no slash follows it.
  std::size_t count = 0, start = 0;
  for (; count < 5; ++count) {
    const auto slash = path.find('/', start);
    if (slash == std::string::npos) break;
    parts[count] = path.substr(start, slash - start);
    start = slash + 1;
  }
  // `count` folders lead to the file: parts[0..count).
  if (count >= 2 && parts[0] == kind) add(std::string(parts[1]), path.substr(0, parts[0].size() + 1 + parts[1].size()));
  // This is not an alternative to the test above: "K/shared/K/Work/a.ics" shows both "K/shared"
  // and "K/shared/K/Work". The parts are views into `path`, so the end of parts[3] minus the start
  // of `path` is the length of the folder's path.
  if (count >= 4 && parts[2] == kind && (parts[1] == "shared" || parts[1] == "internal"))
    add(std::string(parts[0]) + "~" + std::string(parts[1]) + "~" + std::string(parts[3]),
        path.substr(0, parts[3].data() + parts[3].size() - path.data()));
}

}  // namespace

// Where a collection can be, seen in the vault's file paths alone (the store reads them from
// its path index), never from an entry or the disk. With the items, the index gives only the
// files where a collection of the kind can be (a superset: the parts are checked here), with
// their sizes, in one read; the folders alone come cheaper from every path.
Task<CollectionListing> list_collections(SharedState state, codec::Ulid vault, std::string_view kind, bool with_items) {
  // Without `with_items` the entries stay empty, and collection_items would find nothing in such a
  // listing.
  CollectionListing out;
  std::vector<vaultstore::PathAndSize> files;
  if (with_items) {
    const std::string k(kind);
    // These follow the two shapes add_folders_of accepts; a new place for collections has to be
    // added in both.
    std::vector<std::string> patterns = {k + "/*", "*/shared/" + k + "/*", "*/internal/" + k + "/*"};
    auto matched = co_await state->stores->files_matching(vault, std::move(patterns));
    if (!matched) co_return fail(from_store_error(std::move(matched.error())));
    files = std::move(*matched);
    for (const vaultstore::PathAndSize& file : files) add_folders_of(out.folders, kind, file.path);
  } else {
    auto paths = co_await state->stores->file_paths(vault);
    if (!paths) co_return fail(from_store_error(std::move(paths.error())));
    for (const std::string& path : *paths) add_folders_of(out.folders, kind, path);
  }
  // The paths come in byte order, so a folder's files come together unless one of its
  // subfolders sorts among them: repeats are dropped before the stable sort by id.
  std::ranges::sort(out.folders, {}, &CollectionFolder::path);
  // `unique` removes only neighbours, so it relies on the sort by path just before. Sorting by id
  // afterwards keeps folders with equal ids in path order.
  const auto repeats = std::ranges::unique(out.folders, {}, &CollectionFolder::path);
  out.folders.erase(repeats.begin(), repeats.end());
  std::stable_sort(out.folders.begin(), out.folders.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  // Every collection's files are among those read, in path order, which collection_items
  // searches; the rest are never looked at.
  out.entries.reserve(files.size());
  // The order of the files is kept, since collection_items does a binary search on it. Only path
  // and size are filled in; other fields of these entries say nothing about the file. The paths
  // can be moved out because the folders hold their own copies.
  for (vaultstore::PathAndSize& file : files) {
    contracts::Entry entry;
    entry.path = std::move(file.path);
    entry.size = file.size;
    out.entries.push_back(std::move(entry));
  }
  co_return out;
}

// The cheap form for callers that need no items: it works from paths alone and returns folders
// sorted by id.
Task<std::vector<CollectionFolder>> collection_folders(SharedState state, codec::Ulid vault, std::string_view kind) {
  auto listing = co_await list_collections(std::move(state), vault, kind, false);
  if (!listing) co_return fail(std::move(listing.error()));
  co_return std::move(listing->folders);
}

// Gives the files directly in `folder`, in path order and without those in subfolders. The
// pointers lead into `listing.entries`, so the listing must outlive the result and stay unchanged.
std::vector<const contracts::Entry*> collection_items(const CollectionListing& listing, std::string_view folder,
                                                      std::string_view extension) {
  std::vector<const contracts::Entry*> out;
  // The closing slash keeps neighbours apart: "K/Work/" does not match "K/Work2/a.ics".
  const std::string prefix = std::string(folder) + "/";
  // Everything below the folder follows it as one run of the sorted listing.
  auto it = std::lower_bound(listing.entries.begin(), listing.entries.end(), prefix,
                             [](const contracts::Entry& e, const std::string& p) { return e.path < p; });
  for (; it != listing.entries.end() && it->path.starts_with(prefix); ++it) {
    const std::string_view name = std::string_view(it->path).substr(prefix.size());
    if (!it->is_dir && name.find('/') == std::string_view::npos && has_extension(name, extension))
      out.push_back(&*it);
  }
  return out;
}

namespace {

// Answers one slot per path, in the same order. A file that could not be read leaves its slot
// empty, and if the whole read fails every slot is empty; the number of slots still tells the
// caller how many files were covered. The slots are made before `paths` is moved away.
asio::awaitable<ItemReader::Texts> read_item_texts(SharedState state, codec::Ulid vault, std::vector<std::string> paths) {
  ItemReader::Texts texts(paths.size());
  auto read = co_await state->stores->read_files(vault, std::move(paths), max_read_size);
  if (!read) co_return texts;
  for (std::size_t n = 0; n < texts.size(); ++n) {
    // Decoded by the content-line reader, which unfolds first.
    if (auto& bytes = (*read)[n]) texts[n] = std::move(*bytes);
  }
  co_return texts;
}

}  // namespace

// The reader keeps only a span, so the array of files and the entries it points to must outlive
// it.
ItemReader::ItemReader(SharedState state, codec::Ulid vault, std::span<const contracts::Entry* const> files)
    : state_(std::move(state)), vault_(vault), files_(files) {}

// Queues the read of the next files, at most 64 and about 16 MiB of them. The first file is taken
// whatever its size, so a very large one forms a batch alone and planning always moves on. With
// files of 10, 5 and 3 MiB the first two go together (15), and the third, which would make 18,
// waits for the next batch.
void ItemReader::start_batch(const asio::any_io_executor& executor) {
  constexpr std::size_t batch_files = 64;
  constexpr std::uint64_t batch_bytes = std::uint64_t{16} << 20;
  std::vector<std::string> paths;
  std::uint64_t bytes = 0;
  for (; planned_ < files_.size() && paths.size() < batch_files; ++planned_) {
    const contracts::Entry& file = *files_[planned_];
    if (!paths.empty() && bytes + file.size > batch_bytes) break;
    bytes += file.size;
    paths.push_back(file.path);
  }
  // Counted before the paths are moved into the task; next() needs it if the task fails.
  const std::size_t count = paths.size();
  // The task owns what it reads: it may outlive this reader.
  ahead_.push_back(Ahead{count, runtime::spawn_task(executor, read_item_texts(state_, vault_, std::move(paths)))});
}

// Answers the texts of the next batch in file order; an empty result means that all files have
// been handed out. Batches are joined from the front of the queue, so a later one that finishes
// early does not overtake.
asio::awaitable<ItemReader::Texts> ItemReader::next() {
  // With `<=` in the loop the queue fills to three batches: the one about to be awaited and two
  // being read while the caller works on it. For 130 small files the first call plans 64, 64 and
  // 2.
  constexpr std::size_t batches_ahead = 2;
  const auto executor = co_await asio::this_coro::executor;
  while (ahead_.size() <= batches_ahead && planned_ < files_.size()) start_batch(executor);
  if (ahead_.empty()) co_return Texts();
  Ahead current = std::move(ahead_.front());
  ahead_.pop_front();
  auto texts = co_await current.task.join();
  // A failed task still answers as many empty slots as it had files. An empty result would look
  // like the end, and a shorter one would shift the caller's index against the files.
  if (!texts) co_return Texts(current.files);
  co_return std::move(*texts);
}

// Works from the listing alone and opens no event file, so the paths may include files that do not
// parse. Calendars come by id and files by path.
Task<std::vector<EventFile>> list_event_files(SharedState state, codec::Ulid vault) {
  auto listing = co_await list_collections(state, vault, calendar_kind, true);
  if (!listing) co_return fail(std::move(listing.error()));
  std::vector<EventFile> out;
  for (const CollectionFolder& calendar : listing->folders) {
    if (is_free_busy_calendar(calendar.id)) continue;
    for (const contracts::Entry* file : collection_items(*listing, calendar.path, ".ics"))
      out.push_back({calendar.id, file->path});
  }
  co_return out;
}

namespace {

// Each item file of the listing's collections that can be read, collections by id and files
// by path, as text, until `visit` answers true; collections `skip` names are left out.
using ItemVisit = std::function<bool(const CollectionFolder& collection, const std::string& path, std::string& text)>;
// `visit` may hold references to the caller's locals, so this has to be awaited while they live,
// as the callers here do. `skip` may be null, which leaves nothing out. Files that cannot be read
// are passed over without an error.
asio::awaitable<void> visit_items(SharedState state, codec::Ulid vault, const CollectionListing& listing,
                                  std::string_view extension, bool (*skip)(std::string_view id), ItemVisit visit) {
  for (const CollectionFolder& collection : listing.folders) {
    if (skip && skip(collection.id)) continue;
    const auto files = collection_items(listing, collection.path, extension);
    // Declared after `files`, the reader is destroyed before the array it refers to.
    ItemReader reader(state, vault, files);
    for (std::size_t first = 0;;) {
      auto texts = co_await reader.next();
      if (texts.empty()) break;
      for (std::size_t n = 0; n < texts.size(); ++n)
        if (texts[n] && visit(collection, files[first + n]->path, *texts[n])) co_return;
      // Empty slots count as well, which keeps texts and files in step: after a batch of 64, slot
      // 3 of the next one belongs to files[67].
      first += texts.size();
    }
  }
}

}  // namespace

// An event is known by the UID inside its file, not by the file's name, so files are read and
// parsed until one matches. With the same UID in two files, the first by calendar id and then by
// path wins. Files that cannot be read or parsed are passed over, so an empty answer means that no
// readable file has the UID; only a failed listing is an error.
Task<std::optional<FoundItem>> find_event_file(SharedState state, codec::Ulid vault, std::string id) {
  auto listing = co_await list_collections(state, vault, calendar_kind, true);
  if (!listing) co_return fail(std::move(listing.error()));
  std::optional<FoundItem> found;
  co_await visit_items(state, vault, *listing, ".ics", &is_free_busy_calendar,
                       [&](const CollectionFolder& calendar, const std::string& path, std::string& text) {
                         const auto object = ical::parse_calendar_object(text);
                         if (!object || ical::component_uid(object->calendar.components) != id) return false;
                         found = FoundItem{calendar.id, path, std::move(text)};
                         return true;
                       });
  co_return found;
}

// The same search over address books, with the UID taken by card_id. No book is skipped, since the
// free/busy rule concerns calendars.
Task<std::optional<FoundItem>> find_contact_file(SharedState state, codec::Ulid vault, std::string id) {
  auto listing = co_await list_collections(state, vault, contacts_kind, true);
  if (!listing) co_return fail(std::move(listing.error()));
  std::optional<FoundItem> found;
  co_await visit_items(state, vault, *listing, ".vcf", nullptr,
                       [&](const CollectionFolder& book, const std::string& path, std::string& text) {
                         const auto card = vcard::parse_vcard(text);
                         if (!card || card_id(card->properties) != id) return false;
                         found = FoundItem{book.id, path, std::move(text)};
                         return true;
                       });
  co_return found;
}

namespace {

// Every card of the vault's address books that the query keeps, books by id and files by path.
using CardVisit = std::function<void(const CollectionFolder& book, const std::string& path, const ical::Component& card)>;
// `query` is a reference held across the waits, so the caller must keep it alive until this is
// done. An error can come only from the listing, before the first card is visited.
Task<void> visit_contacts(SharedState state, codec::Ulid vault, const std::optional<std::string>& query, CardVisit visit) {
  auto listing = co_await list_collections(state, vault, contacts_kind, true);
  if (!listing) co_return fail(std::move(listing.error()));
  // A query of white space alone keeps every card, like no query at all. Testing `every` first
  // below also keeps an absent query from being dereferenced.
  const bool every = !query || unicode::trim(*query).empty();
  co_await visit_items(state, vault, *listing, ".vcf", nullptr,
                       [&](const CollectionFolder& book, const std::string& path, std::string& text) {
                         const auto card = vcard::parse_vcard(text);
                         if (card && (every || vcard::contact_matches(card->properties, *query))) visit(book, path, *card);
                         // Never true, because true would end the walk at this card.
                         return false;
                       });
  co_return Result<void, ShellError>();
}

}  // namespace

Task<std::vector<nlohmann::json>> vault_contacts(SharedState state, codec::Ulid vault, std::optional<std::string> query) {
  std::vector<nlohmann::json> out;
  auto visited = co_await visit_contacts(std::move(state), vault, query, [&](const auto& book, const auto& path, const auto& card) {
    out.push_back(contact_to_json(vault, book.id, path, card));
  });
  if (!visited) co_return fail(std::move(visited.error()));
  co_return out;
}

// Writes each card to `out` as it is visited instead of collecting them all, as vault_contacts
// does. When this answers an error, no contact has been written, since visit_contacts can fail
// only before its first card.
Task<void> write_vault_contacts(SharedState state, codec::Ulid vault, std::optional<std::string> query,
                                json::TextWriter& out) {
  const std::string vault_text = vault.to_string();
  co_return co_await visit_contacts(std::move(state), vault, query, [&](const auto& book, const auto& path, const auto& card) {
    write_contact(out, vault_text, book.id, path, card);
  });
}

// Answers an empty mapping whenever there is nothing usable: a bad path, a missing or unreadable
// file, broken YAML, or a document that is not a mapping. Callers therefore cannot tell these
// cases apart and simply apply their defaults.
asio::awaitable<yaml::Mapping> read_collection_settings(SharedState state, codec::Ulid vault, std::string folder,
                                                        std::string file) {
  auto path = contracts::join_path(folder, file);
  if (!path) co_return yaml::Mapping();
  auto text = co_await read_vault_text(state, vault, *path);
  if (!text || !*text) co_return yaml::Mapping();
  auto value = yaml::parse_document(**text);
  if (!value) {
    // A peer's file may be hostile; the collection then shows its defaults, never an error.
    if (value.error().kind != yaml::YamlErrorKind::no_document)
      log::warn(log_target, "settings file unreadable, defaults used", {{"path", *path}, {"error", value.error().message()}});
    co_return yaml::Mapping();
  }
  if (const yaml::Mapping* mapping = value->as_mapping()) co_return *mapping;
  co_return yaml::Mapping();
}

asio::awaitable<yaml::Mapping> read_calendar_settings(SharedState state, codec::Ulid vault, std::string folder) {
  co_return co_await read_collection_settings(std::move(state), vault, std::move(folder), "calendar.yaml");
}

// A key whose value is not a string, such as a list, counts as absent, so the caller's default
// applies.
std::optional<std::string> yaml_string(const yaml::Mapping& mapping, std::string_view key) {
  const yaml::Value* value = mapping.find(key);
  if (!value || !value->as_string()) return std::nullopt;
  return *value->as_string();
}

// "ann~shared~Work" gives "Work", and an id without "~" is its own name.
std::string default_collection_name(std::string_view id) {
  const auto tilde = id.rfind('~');
  return std::string(tilde == std::string_view::npos ? id : id.substr(tilde + 1));
}

// One row for each calendar folder, in order of id, with the settings file read for each. The
// free/busy calendar is included here, unlike in list_event_files.
Task<std::vector<CalendarInfo>> vault_calendars(SharedState state, codec::Ulid vault) {
  auto calendars = co_await collection_folders(state, vault, calendar_kind);
  if (!calendars) co_return fail(std::move(calendars.error()));
  std::vector<CalendarInfo> rows;
  for (const CollectionFolder& calendar : *calendars) {
    const yaml::Mapping settings = co_await read_calendar_settings(state, vault, calendar.path);
    rows.push_back({vault.to_string(), calendar.id,
                    yaml_string(settings, "displayName").value_or(default_collection_name(calendar.id)),
                    yaml_string(settings, "color")});
  }
  co_return rows;
}

// The way back from the ids add_folders_of makes: "Work" becomes "K/Work" and "ann~shared~Work"
// becomes "ann/shared/K/Work", with K the kind. Ids of two parts or of more than three are
// refused. The folder need not exist, which is why creation can use this as well.
Result<std::string, ShellError> collection_folder_path(std::string_view kind, std::string_view id) {
  const auto parts = split(id, '~');
  auto not_an_id = [&] { return fail(ShellError::bad_request("not a collection id: " + std::string(id))); };
  std::string path;
  if (parts.size() == 1) {
    path = std::string(kind) + "/" + std::string(id);
  } else if (parts.size() == 3) {
    path = std::string(parts[0]) + "/" + std::string(parts[1]) + "/" + std::string(kind) + "/" + std::string(parts[2]);
  } else {
    return not_an_id();
  }
  // The path rules decide the rest, but a collection never goes into the vault's own
  // control folder, which the rules let through for the system's own files.
  auto normal = contracts::normalize_path(path);
  if (!normal) return fail(from_path_error(normal.error()));
  // Tested on the normalized path, the same one that is returned. A three-part id puts its own
  // first part at the start of the path, so ".nimbrel~shared~Work" would otherwise lead into that
  // folder.
  if (contracts::is_within(*normal, ".nimbrel")) return not_an_id();
  return std::move(*normal);
}

// Works by character, not by byte, so "Übung 1/2" becomes "Übung_1_2" with its first letter
// intact. Different ids can give the same stem, as "a b" and "a/b" both do, so a stem does not
// identify an item. An empty id gives an empty stem.
std::string item_file_stem(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (std::size_t pos = 0; pos < id.size();) {
    const auto ch = unicode::decode_utf8_char(id, pos);
    const char32_t c = ch.code_point;
    if (ch.valid && (c == '-' || c == '.' || c == '_' || unicode::is_alphabetic(c) || unicode::is_numeric(c)))
      out.append(id.substr(pos, ch.length));
    else
      out += '_';
    pos += ch.length;
  }
  return out;
}

// No list means every vault in the registry, while an empty list means none. Texts that are not
// ids are dropped silently; order and repeats are kept, and the ids are not checked against the
// registry.
std::vector<codec::Ulid> selected_vaults(AppState& state, const std::optional<std::vector<std::string>>& vaults) {
  std::vector<codec::Ulid> out;
  if (vaults) {
    for (const std::string& text : *vaults)
      if (auto id = codec::Ulid::parse(text)) out.push_back(*id);
    return out;
  }
  for (const VaultRecord& record : vault_records(state.registry)) out.push_back(record.id);
  return out;
}

}  // namespace nimbrel::app::calendar
