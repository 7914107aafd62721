// Creating calendars and address books, and changing a calendar's name and colour.
#include "app/calendar/collection_edits.h"
#include "app/commands/calendar_commands.h"

namespace nimbrel::app::commands {

// An absent colour travels on as none, not as an empty string. The state and the strings are moved
// out, so args must not be read after this call.
CalendarRecord<calendar::CalendarInfo> calendar_create(SharedState state, calendar_args::CreateCollectionArgs args) {
  co_return co_await calendar::create_calendar(std::move(state), std::move(args.vault), std::move(args.name),
                                               std::move(args.color));
}

CalendarRecord<calendar::AddressBookInfo> addressbook_create(SharedState state, calendar_args::CreateCollectionArgs args) {
  co_return co_await calendar::create_address_book(std::move(state), std::move(args.vault), std::move(args.name),
                                                   std::move(args.color));
}

// Both optionals are handed on unopened, because none and an empty string mean different things:
// color "" removes the colour, while no color key keeps it. Collapsing them here would wipe
// colours on a plain rename.
CalendarRecord<calendar::CalendarInfo> calendar_update(SharedState state, calendar_args::UpdateCalendarArgs args) {
  co_return co_await calendar::update_calendar(std::move(state), std::move(args.vault), std::move(args.id),
                                               std::move(args.display_name), std::move(args.color));
}

}  // namespace nimbrel::app::commands
