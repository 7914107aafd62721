#pragma once
// The calendar and contact commands. With an open local copy they work on its calendar and
// address-book folders; a vault reached only through its server has its request handed to
// that server's calendar and contact API.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/calendar/collections.h"
#include "app/commands/args.h"
#include "app/commands/calendar_answers.h"
#include "app/commands/calendar_args.h"
#include "app/commands/command_table.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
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

namespace calendar_detail {

// A server's GET answer as rows carrying "vault": objects get it set, null becomes
// {"vault": id}, anything else is dropped; not an array: no rows.
std::vector<nlohmann::json> server_rows(const nlohmann::json& answer, const codec::Ulid& vault);
// An item id as one path segment of a server request; bad_request "{what}: {id}" for an id
// that is empty, "." or "..", which would name the collection or another path.
Result<std::string, ShellError> id_segment(const std::string& id, std::string_view what);
// bad_request "bad time {}: RFC 3339, or YYYY-MM-DD for all-day".
Result<std::int64_t, ShellError> window_seconds(std::string_view text);
// Writes create-only as {stem}{ext}, then {stem}-2{ext}, … so no other item's file is
// replaced; answers the path written.
asio::awaitable<Result<std::string, ShellError>> write_new_item(SharedState state, std::string vault_text,
                                                                std::string folder, std::string stem,
                                                                std::string extension, std::string text);

}  // namespace calendar_detail

CommandRows calendar_command_rows() noexcept;

}  // namespace nimbrel::app::commands
