/*
 * Turns calls about one vault's events and contacts into HTTP requests to the server that holds
 * it. vault_route and item_route build the path, put_item and delete_item carry what events and
 * contacts have in common, and the public functions add the collection's route and its refusal
 * text. Requests go through api_send, except the card import, which builds its own because its
 * body is not JSON. Nothing is kept between calls, and server_rows is a plain conversion of an
 * answer already received.
 */
#include "app/calendar/calendar_routes.h"

#include <string_view>
#include <utility>

#include "app/server_access/server_api.h"
#include "platform/codec/percent.h"

namespace nimbrel::app::calendar {
namespace {

namespace asio = runtime::asio;
using Json = nlohmann::json;

constexpr std::string_view events_route = "/calendar/events";
constexpr std::string_view contacts_route = "/contacts";

// `below` is appended as it stands, so it must begin with "/" and already be encoded where that
// matters.
std::string vault_route(const ServerVault& vault, std::string_view below) {
  return "/vaults/" + vault.id.to_string() + std::string(below);
}

// The id is tested before it is encoded because dots are ordinary characters in a URL, so encoding
// alone would not keep ".." from being read as a step up. The refusal starts with `what`, giving
// for example "not an event id: ..".
Result<std::string, ShellError> item_route(const ServerVault& vault, std::string_view collection, const std::string& id,
                                           std::string_view what) {
  if (id.empty() || id == "." || id == "..") return fail(ShellError::bad_request(std::string(what) + ": " + id));
  return vault_route(vault, collection) + "/" + codec::percent_encode_path_segment(id);
}

constexpr std::string_view not_an_event = "not an event id";
constexpr std::string_view not_a_contact = "not a contact id";

// `collection` and `what` are views, and a coroutine copies only the view into its frame, so their
// text must live until the call is done; the callers here pass constants. The route is built first
// because it reads the vault, whose server string is then moved away.
Answer put_item(SharedState state, ServerVault vault, std::string_view collection, std::string id,
                std::string_view what, Json body) {
  auto route = item_route(vault, collection, id, what);
  if (!route) co_return fail(std::move(route.error()));
  co_return co_await api_send(std::move(state), std::move(vault.server), "PUT", std::move(*route), std::move(body));
}

// Whatever the server sends back on success is dropped; only an error reaches the caller.
asio::awaitable<Result<void, ShellError>> delete_item(SharedState state, ServerVault vault, std::string_view collection,
                                                      std::string id, std::string_view what) {
  auto route = item_route(vault, collection, id, what);
  if (!route) co_return fail(std::move(route.error()));
  auto answer = co_await api_send(std::move(state), std::move(vault.server), "DELETE", std::move(*route));
  if (!answer) co_return fail(std::move(answer.error()));
  co_return Result<void, ShellError>();
}

}  // namespace

Answer server_events(SharedState state, ServerVault vault, std::string from, std::string to,
                     std::optional<std::vector<std::string>> calendars) {
  // A time such as "2024-05-01T00:00:00+02:00" holds a "+", which many servers read as a space in
  // a query, hence the encoding of both ends.
  std::string query = "?from=" + codec::percent_encode(from) + "&to=" + codec::percent_encode(to);
  // No list leaves the parameter out, while an empty list still sends "&calendars=" with no value,
  // so the two remain different requests.
  if (calendars) {
    std::string joined;
    for (const auto& id : *calendars) joined += (joined.empty() ? "" : ",") + id;
    query += "&calendars=" + codec::percent_encode(joined);
  }
  std::string route = vault_route(vault, events_route) + query;
  co_return co_await api_send(std::move(state), std::move(vault.server), "GET", std::move(route));
}

Answer put_server_event(SharedState state, ServerVault vault, std::string event, Json body) {
  co_return co_await put_item(std::move(state), std::move(vault), events_route, std::move(event), not_an_event,
                              std::move(body));
}

asio::awaitable<Result<void, ShellError>> delete_server_event(SharedState state, ServerVault vault, std::string event) {
  co_return co_await delete_item(std::move(state), std::move(vault), events_route, std::move(event), not_an_event);
}

Answer server_contacts(SharedState state, ServerVault vault, std::optional<std::string> query) {
  std::string route = vault_route(vault, contacts_route);
  // A query that is present but empty still adds "?q=".
  if (query) route += "?q=" + codec::percent_encode(*query);
  co_return co_await api_send(std::move(state), std::move(vault.server), "GET", std::move(route));
}

Answer put_server_contact(SharedState state, ServerVault vault, std::string contact, Json body) {
  co_return co_await put_item(std::move(state), std::move(vault), contacts_route, std::move(contact), not_a_contact,
                              std::move(body));
}

asio::awaitable<Result<void, ShellError>> delete_server_contact(SharedState state, ServerVault vault,
                                                                std::string contact) {
  co_return co_await delete_item(std::move(state), std::move(vault), contacts_route, std::move(contact), not_a_contact);
}

Answer import_server_cards(SharedState state, ServerVault vault, std::string book, std::string text) {
  const std::string route = vault_route(vault, "/addressbooks/") + codec::percent_encode_path_segment(book) + "/import";
  // `state` and `vault.server` are passed without a move, unlike in the other calls: `state` is
  // needed again for its http client below.
  auto request = co_await api_request(state, vault.server, "POST", route);
  if (!request) co_return fail(std::move(request.error()));
  request->headers.emplace_back("Content-Type", "text/vcard; charset=utf-8");
  request->body = std::make_shared<const std::string>(std::move(text));
  co_return co_await request_json(state->http, std::move(*request));
}

std::vector<Json> server_rows(const Json& answer, const codec::Ulid& vault) {
  std::vector<Json> rows;
  if (!answer.is_array()) return rows;
  for (const Json& element : answer) {
    if (element.is_null()) {
      rows.push_back({{"vault", vault.to_string()}});
    } else if (element.is_object()) {
      // The answer is const, so each object is copied before its "vault" is set; a "vault" the
      // server sent is replaced. For [null, 5, {"id": "a"}] two rows come out, the null's and the
      // object's, in that order.
      Json row = element;
      row["vault"] = vault.to_string();
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace nimbrel::app::calendar
