/*
 * Writes the YAML settings file that gives a new calendar or address book its folder, and rewrites
 * that of an existing calendar. Both create functions go through create_collection, which judges
 * the name, finds the vault, looks for a duplicate on an open copy and then writes.
 * update_calendar reads the file first, changes the name and colour in what it read, and passes
 * the revision it saw to the write. The write is the last step that can fail, so a refused name or
 * colour leaves the vault untouched.
 */
#include "app/calendar/collection_edits.h"

#include <utility>
#include <vector>

#include "app/calendar/event_record.h"
#include "app/errors/store_errors.h"
#include "app/vaults/vault_files.h"
#include "app/vaults/vault_lookup.h"
#include "libs/contracts/vault_path.h"
#include "libs/davimport/folder_name.h"
#include "platform/base/ascii.h"
#include "platform/unicode/lower_case.h"
#include "platform/unicode/white_space.h"
#include "platform/yaml/emitter.h"
#include "platform/yaml/reader.h"

namespace nimbrel::app::calendar {
namespace {

std::string in_quotes(std::string_view text) { return "\u201c" + std::string(text) + "\u201d"; }

ShellError busy_name() {
  return ShellError::bad_request("\u201cBusy\u201d is the name of the free/busy calendar; choose another name");
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// What was made: `id` is the folder's name and `name` the trimmed name as given, which differ when
// the name had to be changed to be a safe folder name.
struct Created {
  codec::Ulid vault;
  std::string id;
  std::string name;
};

// `kind` decides the parent folder and `file` the settings file's name. The checks that need only
// the name come before the vault is looked up, so a bad name is reported even when the vault is
// unknown too.
Task<Created> create_collection(SharedState state, std::string_view kind, std::string file, std::string vault_text,
                                std::string given_name, std::optional<std::string> color) {
  const std::string name(unicode::trim(given_name));
  const std::string folder_name = davimport::safe_folder_name(name);
  // Both are tested because a name that is not empty may still leave nothing once it is made safe.
  if (name.empty() || folder_name.empty()) co_return fail(ShellError::bad_request("give it a name"));
  // The folder name is compared, not the name as typed, so a name that only becomes "Busy" when
  // made safe is refused as well. Address books may use it.
  if (kind == calendar_kind && equals_ignore_ascii_case(folder_name, "Busy")) co_return fail(busy_name());
  auto folder = collection_folder_path(kind, folder_name);
  if (!folder) co_return fail(ShellError::bad_request(in_quotes(name) + " cannot be a folder name"));
  auto vault = command_vault(*state, vault_text);
  if (!vault) co_return fail(std::move(vault.error()));
  // Only an open copy can be listed here; for a vault on its server no duplicate is looked for
  // before the write. Whole ids are compared, so "work" conflicts with "Work" but not with a
  // shared "ann~shared~Work".
  if (std::holds_alternative<LocalCopy>(vault->target)) {
    auto existing = co_await collection_folders(state, vault->id, kind);
    if (!existing) co_return fail(std::move(existing.error()));
    for (const auto& collection : *existing)
      if (equals_ignore_ascii_case(collection.id, folder_name))
        co_return fail(ShellError::conflict("this vault already has one named " + in_quotes(folder_name)));
  }
  yaml::Mapping settings;
  settings.append("displayName", name);
  // An empty colour counts as none and leaves the key out of the file.
  if (color && !color->empty()) settings.append("color", *color);
  auto text = yaml::emit(yaml::Value(std::move(settings)));
  if (!text) co_return fail(ShellError::internal(text.error().message()));
  auto path = contracts::join_path(*folder, file);
  if (!path) co_return fail(from_path_error(path.error()));
  // Revision 0 is also what update_calendar passes when it finds no settings file.
  auto written = co_await write_vault_file(state, *vault, *path, bytes_of(*text), 0);
  if (!written) co_return fail(std::move(written.error()));
  co_return Created{vault->id, folder_name, name};
}

}  // namespace

Task<CalendarInfo> create_calendar(SharedState state, std::string vault, std::string name,
                                   std::optional<std::string> color) {
  // An empty colour becomes none here so that the record answered below agrees with the file,
  // which then has no colour. The colour is copied into the call, not moved, because that record
  // needs it.
  if (color && color->empty()) color.reset();
  auto created =
      co_await create_collection(std::move(state), calendar_kind, "calendar.yaml", std::move(vault), std::move(name), color);
  if (!created) co_return fail(std::move(created.error()));
  co_return CalendarInfo{created->vault.to_string(), std::move(created->id), std::move(created->name), std::move(color)};
}

Task<AddressBookInfo> create_address_book(SharedState state, std::string vault, std::string name,
                                          std::optional<std::string> color) {
  auto created = co_await create_collection(std::move(state), contacts_kind, "book.yaml", std::move(vault),
                                            std::move(name), std::move(color));
  if (!created) co_return fail(std::move(created.error()));
  co_return AddressBookInfo{created->vault.to_string(), std::move(created->id), std::move(created->name)};
}

Task<CalendarInfo> update_calendar(SharedState state, std::string vault_text, std::string id,
                                   std::optional<std::string> display_name, std::optional<std::string> color) {
  const auto no_calendar = [&] { return ShellError::bad_request("no calendar " + in_quotes(id)); };
  // Levels in an id are separated by "~", so a "/" can never belong to one and would add a folder
  // to the path.
  if (id.empty() || id.find('/') != std::string::npos) co_return fail(no_calendar());
  if (equals_ignore_ascii_case(id, "Busy")) co_return fail(ShellError::bad_request("the free/busy calendar cannot be renamed"));
  if (color && !color->empty() && !is_hex_color(*color))
    co_return fail(ShellError::bad_request(in_quotes(*color) + " is not a color; use #rrggbb"));
  auto vault = command_vault(*state, vault_text);
  if (!vault) co_return fail(std::move(vault.error()));
  auto folder = collection_folder_path(calendar_kind, id);
  if (!folder) co_return fail(no_calendar());
  auto path = contracts::join_path(*folder, "calendar.yaml");
  if (!path) co_return fail(from_path_error(path.error()));

  yaml::Mapping settings;
  // Stays 0 when there is no file yet; otherwise it becomes the revision of the text the edit is
  // based on.
  std::uint64_t revision = 0;
  auto file = co_await read_vault_file(state, *vault, *path);
  if (file) {
    // The whole mapping is taken over, so keys other than the two changed below are written back
    // with it.
    revision = file->entry.rev;
    const std::string text(file->bytes.begin(), file->bytes.end());
    if (auto value = yaml::parse_document(text))
      if (const yaml::Mapping* mapping = value->as_mapping()) settings = *mapping;
  } else if (file.error().code != ErrorCode::not_found) {
    // Only a missing file may be treated as empty settings. After any other error the content is
    // unknown, and going on would replace it with a file holding just the name and colour.
    co_return fail(std::move(file.error()));
  }

  // The name the file gives, or the id without one, stands unless a new name was passed.
  std::string new_name = yaml_string(settings, "displayName").value_or(id);
  if (display_name) {
    const std::string trimmed(unicode::trim(*display_name));
    if (equals_ignore_ascii_case(trimmed, "Busy")) co_return fail(busy_name());
    if (trimmed.empty()) co_return fail(ShellError::bad_request("give it a name"));
    if (std::holds_alternative<LocalCopy>(vault->target)) {
      auto rows = co_await vault_calendars(state, vault->id);
      if (!rows) co_return fail(std::move(rows.error()));
      // Display names are compared with Unicode lower case, so "ÜBUNG" conflicts with "Übung";
      // creation compares folder names and ignores only ASCII case.
      const std::string lower = unicode::to_lower(trimmed);
      for (const CalendarInfo& row : *rows) {
        // The calendar's own row is passed over, which lets "work" be renamed to "Work" or keep
        // its name.
        if (row.id == id) continue;
        if (unicode::to_lower(row.display_name) == lower)
          co_return fail(ShellError::conflict("this vault already has a calendar named " + in_quotes(trimmed)));
      }
    }
    new_name = trimmed;
  }
  // The name is written even when only the colour changes: recolouring a calendar "Work" that has
  // no settings file creates one with displayName "Work".
  settings.set("displayName", new_name);
  // Three cases: an empty colour removes the key, a given one is stored in lower case ("#AABBCC"
  // as "#aabbcc"), and none leaves the key as it was read.
  if (color && color->empty()) settings.swap_remove("color");
  else if (color) settings.set("color", ascii_lower(*color));

  // The settings are copied into the value because the answer below still reads the colour from
  // them.
  auto text = yaml::emit(yaml::Value(settings));
  if (!text) co_return fail(ShellError::internal(text.error().message()));
  auto written = co_await write_vault_file(state, *vault, *path, bytes_of(*text), revision);
  if (!written) co_return fail(std::move(written.error()));
  co_return CalendarInfo{vault->id.to_string(), std::move(id), std::move(new_name), yaml_string(settings, "color")};
}

}  // namespace nimbrel::app::calendar
