#pragma once
// Creating calendars and address books and changing a calendar's name and colour: each writes
// the collection's settings file through write_vault_file, so a vault without a copy here has
// the file written on its server. Names are judged here, the same on both.
#include <optional>
#include <string>

#include "app/calendar/collections.h"
#include "app/state/app_state.h"

namespace nimbrel::app::calendar {

// A new collection in the folder its trimmed name makes safe: bad_request "give it a name",
// "“{name}” cannot be a folder name", for a calendar "“Busy” is the name of the free/busy
// calendar; choose another name"; conflict "this vault already has one named “{folder}”" when
// the copy here holds one by that name in any case.
Task<CalendarInfo> create_calendar(SharedState state, std::string vault, std::string name,
                                   std::optional<std::string> color);
Task<AddressBookInfo> create_address_book(SharedState state, std::string vault, std::string name,
                                          std::optional<std::string> color);

// The calendar `id` renamed and recoloured (none: as it is; an empty colour removes it, else
// #rrggbb); its settings file is made when it has none.
Task<CalendarInfo> update_calendar(SharedState state, std::string vault, std::string id,
                                   std::optional<std::string> display_name, std::optional<std::string> color);

}  // namespace nimbrel::app::calendar
