// The contact commands and the contact import.
#include "app/calendar/contacts_area.h"
#include "app/commands/calendar_commands.h"
#include "app/import/contacts_import.h"

namespace nimbrel::app::commands {

// The filters are passed vaults first, although the argument record lists q first. Absent ones
// stay none, which means no filtering.
CalendarAnswer contacts_list(SharedState state, calendar_args::ContactsArgs args) {
  co_return co_await calendar::list_contacts(std::move(state), std::move(args.vaults), std::move(args.q));
}

// The contact goes on as the JSON that was given, so fields unknown to this device are not
// stripped here.
CalendarAnswer contacts_put(SharedState state, calendar_args::PutContactArgs args) {
  co_return co_await calendar::put_contact(std::move(state), std::move(args.vault), std::move(args.id),
                                           std::move(args.contact));
}

// Answers {} on success and passes on the deletion's error otherwise.
CalendarRecord<Empty> contacts_delete(SharedState state, calendar_args::IdArgs args) {
  auto deleted = co_await calendar::delete_contact(std::move(state), std::move(args.vault), std::move(args.id));
  if (!deleted) co_return fail(std::move(deleted.error()));
  co_return Empty{};
}

// The text is not split into cards here; the import receives it whole.
CalendarAnswer contacts_import(SharedState state, calendar_args::ImportContactsArgs args) {
  co_return co_await import_::import_contacts(std::move(state), std::move(args.vault), std::move(args.book),
                                              std::move(args.text));
}

}  // namespace nimbrel::app::commands
