// Creating calendars and address books, and changing a calendar's name and colour.
#include "app/calendar/collections.h"
#include "app/calendar/event_record.h"
#include "app/commands/calendar_commands.h"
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

namespace nimbrel::app::commands {

namespace {

std::string in_quotes(std::string_view text) { return "\u201c" + std::string(text) + "\u201d"; }

ShellError busy_name() {
  return ShellError::bad_request("\u201cBusy\u201d is the name of the free/busy calendar; choose another name");
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct Created {
  codec::Ulid vault;
  std::string id;
  std::string name;
};

asio::awaitable<Result<Created, ShellError>> create_collection(SharedState state, std::string_view kind,
                                                               std::string file, calendar_args::CreateCollectionArgs args) {
  const std::string name(unicode::trim(args.name));
  const std::string folder_name = davimport::safe_folder_name(name);
  if (name.empty() || folder_name.empty()) co_return fail(ShellError::bad_request("give it a name"));
  if (kind == calendar::calendar_kind && equals_ignore_ascii_case(folder_name, "Busy")) co_return fail(busy_name());
  auto folder = calendar::collection_folder_path(kind, folder_name);
  if (!folder) co_return fail(ShellError::bad_request(in_quotes(name) + " cannot be a folder name"));
  auto vault = command_vault(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  if (std::holds_alternative<LocalCopy>(vault->target)) {
    auto existing = co_await calendar::collection_folders(state, vault->id, kind);
    if (!existing) co_return fail(std::move(existing.error()));
    for (const auto& collection : *existing)
      if (equals_ignore_ascii_case(collection.id, folder_name))
        co_return fail(ShellError::conflict("this vault already has one named " + in_quotes(folder_name)));
  }
  yaml::Mapping settings;
  settings.append("displayName", name);
  if (args.color && !args.color->empty()) settings.append("color", *args.color);
  auto text = yaml::emit(yaml::Value(std::move(settings)));
  if (!text) co_return fail(ShellError::internal(text.error().message()));
  auto path = contracts::join_path(*folder, file);
  if (!path) co_return fail(from_path_error(path.error()));
  auto written = co_await write_vault_file(state, *vault, *path, bytes_of(*text), 0);
  if (!written) co_return fail(std::move(written.error()));
  co_return Created{vault->id, folder_name, name};
}

}  // namespace

CalendarRecord<calendar::CalendarInfo> calendar_create(SharedState state, calendar_args::CreateCollectionArgs args) {
  std::optional<std::string> color = args.color && !args.color->empty() ? args.color : std::nullopt;
  auto created = co_await create_collection(state, calendar::calendar_kind, "calendar.yaml", std::move(args));
  if (!created) co_return fail(std::move(created.error()));
  co_return calendar::CalendarInfo{created->vault.to_string(), std::move(created->id), std::move(created->name),
                                   std::move(color)};
}

CalendarRecord<calendar::AddressBookInfo> addressbook_create(SharedState state, calendar_args::CreateCollectionArgs args) {
  auto created = co_await create_collection(state, calendar::contacts_kind, "book.yaml", std::move(args));
  if (!created) co_return fail(std::move(created.error()));
  co_return calendar::AddressBookInfo{created->vault.to_string(), std::move(created->id), std::move(created->name)};
}

CalendarRecord<calendar::CalendarInfo> calendar_update(SharedState state, calendar_args::UpdateCalendarArgs args) {
  const auto no_calendar = [&] { return ShellError::bad_request("no calendar " + in_quotes(args.id)); };
  if (args.id.empty() || args.id.find('/') != std::string::npos) co_return fail(no_calendar());
  if (equals_ignore_ascii_case(args.id, "Busy"))
    co_return fail(ShellError::bad_request("the free/busy calendar cannot be renamed"));
  if (args.color && !args.color->empty() && !calendar::is_hex_color(*args.color))
    co_return fail(ShellError::bad_request(in_quotes(*args.color) + " is not a color; use #rrggbb"));
  auto vault = command_vault(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  auto folder = calendar::collection_folder_path(calendar::calendar_kind, args.id);
  if (!folder) co_return fail(no_calendar());
  auto path = contracts::join_path(*folder, "calendar.yaml");
  if (!path) co_return fail(from_path_error(path.error()));

  yaml::Mapping settings;
  std::uint64_t revision = 0;
  auto file = co_await read_vault_file(state, *vault, *path);
  if (file) {
    revision = file->entry.rev;
    const std::string text(file->bytes.begin(), file->bytes.end());
    if (auto value = yaml::parse_document(text))
      if (const yaml::Mapping* mapping = value->as_mapping()) settings = *mapping;
  } else if (file.error().code != ErrorCode::not_found) {
    co_return fail(std::move(file.error()));
  }

  std::string new_name = calendar::yaml_string(settings, "displayName").value_or(args.id);
  if (args.display_name) {
    const std::string trimmed(unicode::trim(*args.display_name));
    if (equals_ignore_ascii_case(trimmed, "Busy")) co_return fail(busy_name());
    if (trimmed.empty()) co_return fail(ShellError::bad_request("give it a name"));
    if (std::holds_alternative<LocalCopy>(vault->target)) {
      auto rows = co_await calendar::vault_calendars(state, vault->id);
      if (!rows) co_return fail(std::move(rows.error()));
      const std::string lower = unicode::to_lower(trimmed);
      for (const calendar::CalendarInfo& row : *rows) {
        if (row.id == args.id) continue;
        if (unicode::to_lower(row.display_name) == lower)
          co_return fail(ShellError::conflict("this vault already has a calendar named " + in_quotes(trimmed)));
      }
    }
    new_name = trimmed;
  }
  settings.set("displayName", new_name);
  if (args.color && args.color->empty()) settings.swap_remove("color");
  else if (args.color) settings.set("color", ascii_lower(*args.color));

  auto text = yaml::emit(yaml::Value(settings));
  if (!text) co_return fail(ShellError::internal(text.error().message()));
  auto written = co_await write_vault_file(state, *vault, *path, bytes_of(*text), revision);
  if (!written) co_return fail(std::move(written.error()));
  co_return calendar::CalendarInfo{vault->id.to_string(), args.id, std::move(new_name),
                                   calendar::yaml_string(settings, "color")};
}

}  // namespace nimbrel::app::commands
