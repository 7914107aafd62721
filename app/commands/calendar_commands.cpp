/*
 * Forwards calendar requests to the calendar area and holds the one command table for calendars
 * and contacts alike. The table also names handlers defined in other source files, which it
 * reaches through the declarations in the shared header. Each handler moves its arguments into a
 * single awaited call, and a failure of that call becomes the command's own failure.
 */
#include "app/commands/calendar_commands.h"

#include "app/calendar/calendar_area.h"
#include "app/calendar/contacts_area.h"

namespace nimbrel::app::commands {

CalendarRecord<std::vector<calendar::CalendarInfo>> calendar_list(SharedState state, Empty) {
  co_return co_await calendar::all_calendars(std::move(state));
}

CalendarRecord<std::vector<calendar::AddressBookInfo>> addressbook_list(SharedState state, Empty) {
  co_return co_await calendar::all_address_books(std::move(state));
}

CalendarAnswer calendar_events(SharedState state, calendar_args::EventsArgs args) {
  // Named: a braced temporary handed to a coroutine is destroyed twice by this compiler.
  calendar::EventWindow window{std::move(args.from), std::move(args.to), std::move(args.calendars)};
  // The vaults go separately from the window, which carries only the range and the calendar
  // filter.
  co_return co_await calendar::list_events(std::move(state), std::move(args.vaults), std::move(window));
}

// The event stays raw JSON here, so a malformed one is not noticed by this handler but left to
// put_event.
CalendarAnswer calendar_put(SharedState state, calendar_args::PutEventArgs args) {
  co_return co_await calendar::put_event(std::move(state), std::move(args.vault), std::move(args.id),
                                         std::move(args.event));
}

CalendarRecord<Empty> calendar_delete(SharedState state, calendar_args::IdArgs args) {
  auto deleted = co_await calendar::delete_event(std::move(state), std::move(args.vault), std::move(args.id));
  // Only the failure is looked at; whatever a successful deletion returns is dropped and the
  // answer is {}.
  if (!deleted) co_return fail(std::move(deleted.error()));
  co_return Empty{};
}

namespace {
// The second template argument names the answer's record where the handler returns plain JSON,
// whose type says nothing of its shape. Handlers that return a typed record go without it.
constexpr CommandRow calendar_rows[] = {
    command<&calendar_list>("calendar_list"),
    command<&addressbook_list>("addressbook_list"),
    command<&calendar_events, std::vector<CalendarEvent>>("calendar_events"),
    command<&calendar_put, CalendarEvent>("calendar_put"),
    command<&calendar_delete>("calendar_delete"),
    command<&contacts_list, std::vector<Contact>>("contacts_list"),
    command<&contacts_put, Contact>("contacts_put"),
    command<&contacts_delete>("contacts_delete"),
    command<&contacts_import, ContactsImport>("contacts_import"),
    command<&calendar_create>("calendar_create"),
    command<&addressbook_create>("addressbook_create"),
    command<&calendar_update>("calendar_update"),
};
}  // namespace

CommandRows calendar_command_rows() noexcept { return calendar_rows; }

}  // namespace nimbrel::app::commands
