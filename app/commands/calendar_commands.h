#pragma once
// The calendar and contact commands. Each decodes its arguments and calls the calendar's area
// (app/calendar/calendar_area.h, contacts_area.h; the import app/import/contacts_import.h),
// which works on an open copy's folders or hands the request to the vault's server.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/calendar/collections.h"
#include "app/commands/args.h"
#include "app/commands/calendar_answers.h"
#include "app/commands/calendar_args.h"
#include "app/commands/command_row.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// The listings of events and contacts carry a server's rows as it sent them, and the puts and
// the import a server's answer: those stay JSON values.
using CalendarAnswer = asio::awaitable<Result<nlohmann::json, ShellError>>;
template <class R>
using CalendarRecord = asio::awaitable<Result<R, ShellError>>;

CalendarRecord<std::vector<calendar::CalendarInfo>> calendar_list(SharedState state, Empty args);
CalendarRecord<std::vector<calendar::AddressBookInfo>> addressbook_list(SharedState state, Empty args);
CalendarAnswer calendar_events(SharedState state, calendar_args::EventsArgs args);
CalendarAnswer calendar_put(SharedState state, calendar_args::PutEventArgs args);
CalendarRecord<Empty> calendar_delete(SharedState state, calendar_args::IdArgs args);
CalendarAnswer contacts_list(SharedState state, calendar_args::ContactsArgs args);
CalendarAnswer contacts_put(SharedState state, calendar_args::PutContactArgs args);
CalendarRecord<Empty> contacts_delete(SharedState state, calendar_args::IdArgs args);
CalendarAnswer contacts_import(SharedState state, calendar_args::ImportContactsArgs args);
CalendarRecord<calendar::CalendarInfo> calendar_create(SharedState state, calendar_args::CreateCollectionArgs args);
CalendarRecord<calendar::AddressBookInfo> addressbook_create(SharedState state, calendar_args::CreateCollectionArgs args);
CalendarRecord<calendar::CalendarInfo> calendar_update(SharedState state, calendar_args::UpdateCalendarArgs args);

CommandRows calendar_command_rows() noexcept;

}  // namespace nimbrel::app::commands
