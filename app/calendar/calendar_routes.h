#pragma once
// The calendar and contact routes of a vault on its server, one typed call each. Each names
// its method and route once and hands back the server's answer, or its error as api_send
// describes it. An item id goes into its route as one percent-encoded path segment; an id
// that is empty, "." or ".." would name the collection or another path, and is refused before
// anything is sent.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::calendar {

using Answer = runtime::asio::awaitable<Result<nlohmann::json, ShellError>>;

// A vault reached through its server: the URL of its record and its id.
struct ServerVault {
  std::string server;
  codec::Ulid id;
};

// GET /vaults/{id}/calendar/events?from&to[&calendars], the calendars joined with ",".
Answer server_events(SharedState state, ServerVault vault, std::string from, std::string to,
                     std::optional<std::vector<std::string>> calendars);
// PUT /vaults/{id}/calendar/events/{event} with the event as given; bad_request
// "not an event id: {event}" for an id that cannot be a segment.
Answer put_server_event(SharedState state, ServerVault vault, std::string event, nlohmann::json body);
// DELETE /vaults/{id}/calendar/events/{event}; the same refusal.
runtime::asio::awaitable<Result<void, ShellError>> delete_server_event(SharedState state, ServerVault vault,
                                                                       std::string event);

// GET /vaults/{id}/contacts[?q].
Answer server_contacts(SharedState state, ServerVault vault, std::optional<std::string> query);
// PUT /vaults/{id}/contacts/{contact}; bad_request "not a contact id: {contact}" as above.
Answer put_server_contact(SharedState state, ServerVault vault, std::string contact, nlohmann::json body);
// DELETE /vaults/{id}/contacts/{contact}; the same refusal.
runtime::asio::awaitable<Result<void, ShellError>> delete_server_contact(SharedState state, ServerVault vault,
                                                                         std::string contact);

// POST /vaults/{id}/addressbooks/{book}/import with the text as "text/vcard; charset=utf-8"
// (the caller has judged the book's name). The outcome is not recorded as the server's status.
Answer import_server_cards(SharedState state, ServerVault vault, std::string book, std::string text);

// A listing's answer as rows carrying "vault": objects get it set, null becomes
// {"vault": id}, anything else is dropped; not an array: no rows.
std::vector<nlohmann::json> server_rows(const nlohmann::json& answer, const codec::Ulid& vault);

}  // namespace nimbrel::app::calendar
