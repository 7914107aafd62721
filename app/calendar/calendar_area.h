#pragma once
// The calendars and their events wherever a vault lives: an open copy's calendar folders on
// this device, a vault without one through its server's routes (calendar_routes.h). The
// calendar commands decode their arguments, call here and answer what they get.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/calendar/calendar_routes.h"
#include "app/calendar/collections.h"
#include "app/state/app_state.h"
#include "app/vaults/vault_lookup.h"

namespace nimbrel::app::calendar {

// The vaults with an open copy, in registry order; copies the registry does not hold come last.
std::vector<std::shared_ptr<OpenCopy>> copies_in_registry_order(AppState& state);

// The calendars of every open copy, vault by vault.
Task<std::vector<CalendarInfo>> all_calendars(SharedState state);

// The occurrences between `from` and `to` (RFC 3339 times, or YYYY-MM-DD for all-day; else
// bad_request "bad time {}: RFC 3339, or YYYY-MM-DD for all-day") of the vaults
// selected_vaults picks and, with `calendars`, of those calendars only, sorted by start. A copy
// here is read; a vault without one asks its server, and a server that fails adds no rows.
struct EventWindow {
  std::string from;
  std::string to;
  std::optional<std::vector<std::string>> calendars;
};
Task<nlohmann::json> list_events(SharedState state, std::optional<std::vector<std::string>> vaults,
                                 EventWindow window);

// Writes the event `id` (found by its UID, else new in the calendar the event names) and
// answers its record; a vault without a copy here hands the event to its server and answers
// what the server does.
Task<nlohmann::json> put_event(SharedState state, std::string vault, std::string id, nlohmann::json event);

// Deletes the event `id`: not_found "no event {id}" when a copy holds none; on the server as
// it answers.
Task<void> delete_event(SharedState state, std::string vault, std::string id);

// Deletes the item `id` of either kind: through `on_server` for a vault without a copy here,
// else the file `find` finds on the copy (not_found "no {what} {id}" when none).
using ItemLookup = Task<std::optional<FoundItem>> (*)(SharedState, codec::Ulid, std::string);
using ServerDelete = Task<void> (*)(SharedState, ServerVault, std::string);
Task<void> delete_item(SharedState state, std::string vault, std::string id, ItemLookup find, ServerDelete on_server,
                       std::string_view what);

// Writes create-only as {stem}{ext}, then {stem}-2{ext}, … so no other item's file is
// replaced; answers the path written.
Task<std::string> write_new_item(SharedState state, std::string vault_text, std::string folder, std::string stem,
                                 std::string extension, std::string text);

}  // namespace nimbrel::app::calendar
