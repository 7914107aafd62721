/*
 * Finds Radicale collections on disk and reads them into memory. radicale_collections turns a
 * picked folder into a list of collection folders; read_radicale_collection takes such a list,
 * keeps the collections of one kind and loads their properties and items. In the first step a
 * props file that parses as JSON is enough, and its tag is looked at only in the second. No state
 * is kept in between, so the props files are read again.
 */
#include "libs/davimport/radicale_storage.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "libs/ical/content_lines.h"
#include "platform/fs/atomic_file.h"
#include "platform/json/reader.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::davimport {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view props_file = ".Radicale.props";

// The whole storage folder is read into memory before anything is written, so no one file
// may take more than this.
constexpr std::uint64_t max_file_bytes = std::uint64_t{64} << 20;

// For display and naming only: bytes that are not UTF-8 are replaced, so the text may no longer
// open the file. Keep the path for that.
std::string name_text(const stdfs::path& path) {
  return unicode::decode_utf8_lossy(path.filename().native());
}

// None when the file cannot be read; its JSON value, or the parse failure's text.
std::optional<Result<nlohmann::json, std::string>> radicale_props(const stdfs::path& folder) {
  auto bytes = fs::read_regular_file(folder / props_file, max_file_bytes);
  // A read error and an empty result both count as having no props file.
  if (!bytes || !*bytes) return std::nullopt;
  const std::string& text = **bytes;
  auto reader = json::Reader::from_text(text);
  auto value = reader.read_value();
  // finish is asked only after a value was read. If reading failed, `rest` stays a success and the
  // message comes from `value` instead.
  Result<void, json::Error> rest = value ? reader.finish() : Result<void, json::Error>();
  if (!value || !rest) {
    const json::Error& error = value ? rest.error() : value.error();
    return Result<nlohmann::json, std::string>(
        fail(folder.string() + "/" + std::string(props_file) + ": " + error.message()));
  }
  return Result<nlohmann::json, std::string>(std::move(*value));
}

// Broken JSON means "no collection" here and its message is dropped; read_radicale_collection
// reports it if it is given the folder.
bool is_collection(const stdfs::path& folder) {
  auto props = radicale_props(folder);
  return props && props->has_value();
}

// Entries of a folder of one type, sorted by path: folders (links followed), or regular files
// (never through a link: a link to a file outside would bring that file into the vault, and
// a FIFO or device would block the read or never end). Entries whose type cannot be read are
// left out. Fails only when the folder cannot be listed.
Result<std::vector<stdfs::path>, std::error_code> entries(const stdfs::path& folder, bool folders) {
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return fail(ec);
  std::vector<stdfs::path> out;
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(ec);
    std::error_code status_error;
    const auto status = folders ? stdfs::status(it->path(), status_error) : stdfs::symlink_status(it->path(), status_error);
    // Leaves out dangling links and entries that vanished after they were listed.
    if (status_error || status.type() == stdfs::file_type::not_found) continue;
    if (folders ? stdfs::is_directory(status) : stdfs::is_regular_file(status)) out.push_back(it->path());
  }
  // A failed increment turns the iterator into the end one, so the loop simply stops. This test
  // tells a broken listing from a complete one.
  if (ec) return fail(ec);
  // A directory is listed in no set order. Sorting keeps the "-2" suffixes, and the choice of
  // which file wins a repeated UID, the same from run to run.
  std::ranges::sort(out);
  return out;
}

// A folder that cannot be listed counts as empty, which lets radicale_collections go on to the
// next place.
std::vector<stdfs::path> subfolders(const stdfs::path& folder) {
  auto found = entries(folder, true);
  return found ? std::move(*found) : std::vector<stdfs::path>();
}

std::vector<stdfs::path> collections_among(const std::vector<stdfs::path>& folders) {
  std::vector<stdfs::path> out;
  for (const auto& folder : folders) {
    if (is_collection(folder)) out.push_back(folder);
  }
  return out;
}

// A missing key, a value of another type and an empty string all give none, so a display name that
// is set is never empty.
std::optional<std::string> non_empty_string(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::string_view kind_tag(CollectionKind kind) {
  return kind == CollectionKind::calendar ? "VCALENDAR" : "VADDRESSBOOK";
}

std::string_view kind_root_folder(CollectionKind kind) {
  return kind == CollectionKind::calendar ? "Calendar" : "Contacts";
}

// keeps_own_name relies on both being four characters long.
std::string_view kind_extension(CollectionKind kind) {
  return kind == CollectionKind::calendar ? ".ics" : ".vcf";
}

// Tries the narrowest reading first: the folder is a collection itself, then it is one user's
// folder, then it is a storage folder with users below it.
Result<std::vector<stdfs::path>, std::string> radicale_collections(const stdfs::path& folder) {
  if (is_collection(folder)) return std::vector<stdfs::path>{folder};
  if (auto found = collections_among(subfolders(folder)); !found.empty()) return found;

  // The first place that holds a user with collections settles the matter: one user gives the
  // result, several fail at once, and later places are not tried.
  for (const auto& root : {folder / "collection-root", folder / "collections" / "collection-root", folder}) {
    std::vector<std::pair<stdfs::path, std::vector<stdfs::path>>> users;
    for (const auto& user : subfolders(root)) {
      if (auto found = collections_among(subfolders(user)); !found.empty()) users.emplace_back(user, std::move(found));
    }
    if (users.empty()) continue;
    if (users.size() == 1) return std::move(users.front().second);
    std::string names;
    for (const auto& [user, _] : users) names += (names.empty() ? "" : ", ") + name_text(user);
    return fail("that folder holds several Radicale users (" + names + "); pick one user's folder");
  }
  return fail(std::string(
      "no Radicale collections there; pick Radicale's collections folder or one user's folder under collection-root"));
}

Result<std::vector<RadicaleCollection>, std::string> read_radicale_collection(std::span<const stdfs::path> folders,
                                                                             CollectionKind kind) {
  std::vector<RadicaleCollection> out;
  for (const auto& folder : folders) {
    RadicaleCollection collection;
    collection.name = name_text(folder);
    if (collection.name.starts_with('.')) continue;

    auto props = radicale_props(folder);
    // No props, a value that is not an object or another tag only skips the folder. Props that do
    // not parse fail the whole read.
    if (!props) continue;
    if (!*props) return fail(std::move(props->error()));
    const nlohmann::json& json = **props;
    if (!json.is_object()) continue;
    const auto tag = json.find("tag");
    // The type is tested before get_ref, which throws on a value that is not a string.
    if (tag == json.end() || !tag->is_string() || tag->get_ref<const std::string&>() != kind_tag(kind)) continue;

    auto files = entries(folder, false);
    if (!files) return fail(folder.string() + ": " + files.error().message());
    for (const auto& file : *files) {
      std::string name = name_text(file);
      // This also keeps the props file itself out of the items.
      if (name.starts_with('.')) continue;
      auto bytes = fs::read_regular_file(file, max_file_bytes);
      // One unreadable item fails the whole read. An empty result carries no error code of its
      // own, so it is reported as a missing file.
      if (!bytes || !*bytes) {
        const auto error = bytes ? std::make_error_code(std::errc::no_such_file_or_directory) : bytes.error();
        return fail(file.string() + ": " + error.message());
      }
      collection.items.push_back({std::move(name), std::move(**bytes)});
    }

    collection.display_name = non_empty_string(json, "D:displayname");
    collection.color = non_empty_string(json, "ICAL:calendar-color");
    collection.description = non_empty_string(json, "C:calendar-description");
    // The property holds a whole calendar text, of which only the zone's identifier is kept.
    if (auto zone = non_empty_string(json, "C:calendar-timezone")) collection.timezone = timezone_tzid(*zone);
    out.push_back(std::move(collection));
  }
  return out;
}

// Looks among the components directly inside the first top-level one. The first VTIMEZONE decides,
// even if it yields no TZID; later ones are not consulted.
std::optional<std::string> timezone_tzid(std::string_view text) {
  auto parsed = ical::parse_content_lines(text);
  if (!parsed || parsed->empty()) return std::nullopt;
  for (const auto& child : parsed->front().components) {
    if (equals_ignore_ascii_case(child.name, "VTIMEZONE")) return ical::property_text(child.properties, "TZID");
  }
  return std::nullopt;
}

}  // namespace nimbrel::davimport
