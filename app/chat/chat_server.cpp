/*
 * Turns endpoint ids into structured form and back, works out whether the device or an enrolled
 * server keeps a conversation, and passes a server turn's steps on to the front end. The shared
 * state is the route map in AppState, which the three route functions reach under its lock.
 * Locating a conversation and listing a server's conversations both write to that map, so a later
 * locate can answer without asking the servers again. Requests to a server run under a time limit,
 * and their failures shrink the result instead of being reported. The relay owns one socket and
 * drops it at its end.
 */
#include "app/chat/chat_server.h"

#include <algorithm>
#include <utility>

#include "app/chat/chat_store.h"
#include "app/chat/chat_routes.h"
#include "app/signin/provider_routes.h"
#include "libs/syncclient/events/ws_event.h"
#include "platform/log/log.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::app::chat {
namespace {

using Json = nlohmann::json;
using syncclient::events::ChatStep;
using syncclient::events::WsEvent;

ShellError not_an_endpoint(std::string_view text) {
  return ShellError::bad_request("not an endpoint id: " + std::string(text));
}

// A member that is absent and one of another type look the same to the caller: {"id": 7} gives
// nothing for "id", and so does an element that is no object.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void emit_step(AppState& state, const codec::Ulid& conversation, ChatStep step) {
  if (!state.events) return;
  state.events->emit(WsEvent{WsEvent::Chat{conversation, std::move(step)}}.serialize());
}

bool is_final(const ChatStep& step) {
  return std::holds_alternative<ChatStep::Done>(step.kind) || std::holds_alternative<ChatStep::Error>(step.kind);
}

}  // namespace

// The ranges are spelled out, so the locale plays no part. ":" is refused, which is what lets an
// endpoint id be split at its colons.
bool is_provider_id(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

Result<EndpointId, ShellError> parse_endpoint_id(std::string_view text) {
  const auto first = text.find(':');
  if (first == std::string_view::npos) return fail(not_an_endpoint(text));
  const std::string_view kind = text.substr(0, first);
  const std::string_view rest = text.substr(first + 1);
  const auto second = rest.find(':');
  // Without a second colon, `second` is npos and substr takes the whole rest: "device:local" gives
  // the middle "local".
  const std::string_view middle = rest.substr(0, second);
  if (kind == "device") {
    if (!is_provider_id(middle)) return fail(not_an_endpoint(text));
    return EndpointId{EndpointKind::device, std::string(middle), std::nullopt};
  }
  if (kind != "server" && kind != "owner") return fail(not_an_endpoint(text));
  // The npos test has to come before the provider is cut out: npos + 1 wraps to 0, and the whole
  // rest would be taken for the provider.
  if (second == std::string_view::npos || middle.size() != codec::Ulid::text_length) return fail(not_an_endpoint(text));
  auto server = codec::Ulid::parse(middle);
  const std::string_view provider = rest.substr(second + 1);
  // The provider is everything after the second colon, so a further colon stays in it and
  // is_provider_id refuses it: "server:{id}:a:b" fails.
  if (!server || !is_provider_id(provider)) return fail(not_an_endpoint(text));
  return EndpointId{kind == "server" ? EndpointKind::server : EndpointKind::owner, std::string(provider), *server};
}

// A server or owner id must carry its server, as parse_endpoint_id ensures; the optional is
// dereferenced without a check. The owner case leaves the switch so that the function ends in a
// return whatever the kind.
agent::EndpointRef to_endpoint_ref(const EndpointId& id) {
  switch (id.kind) {
    case EndpointKind::device: return {agent::EndpointRef::Device{id.provider}};
    case EndpointKind::server: return {agent::EndpointRef::UserServer{*id.server, id.provider}};
    case EndpointKind::owner: break;
  }
  return {agent::EndpointRef::OwnerModel{*id.server, id.provider}};
}

std::string endpoint_id_text(const EndpointId& id) {
  if (id.kind == EndpointKind::device) return "device:" + id.provider;
  return std::string(id.kind == EndpointKind::server ? "server:" : "owner:") + id.server->to_string() + ":" +
         id.provider;
}

// Moving the record out relies on prefs() handing back a copy; through a mutable reference to
// shared preferences it would empty the stored record.
Result<ServerRecord, ShellError> enrolled_server(AppState& state, const std::optional<codec::Ulid>& server) {
  if (!server) return fail(ShellError::internal("a device endpoint"));
  for (auto& record : state.prefs().servers) {
    if (record.server_id == *server) return std::move(record);
  }
  return fail(ShellError::not_found("this device is not enrolled on that server"));
}

std::optional<ServerRecord> server_of_url(AppState& state, std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  for (auto& record : state.prefs().servers) {
    if (record.url == url) return std::move(record);
  }
  return std::nullopt;
}

bool offers_chat_provider(const std::vector<DeviceProvider>& providers, std::string_view id) {
  return std::any_of(providers.begin(), providers.end(),
                     [&](const DeviceProvider& p) { return p.kind == "chat" && p.id == id; });
}

// The route is copied out while the lock is held, so the caller can use it after another task has
// changed or erased the entry. A lock that cannot be had reads as no route.
std::optional<ConversationRoute> server_conversation_route(AppState& state, const std::string& conversation) {
  auto routes = state.conversation_routes.lock();
  if (!routes) return std::nullopt;
  const auto it = (*routes)->find(conversation);
  if (it == (*routes)->end()) return std::nullopt;
  return it->second;
}

// Replaces an existing route whole, endpoint included. A caller that wants to keep the old
// endpoint must read it first, as list_server_conversations does.
void remember_server_conversation(AppState& state, std::string conversation, std::string server,
                                  std::string endpoint) {
  auto routes = state.conversation_routes.lock();
  if (!routes) return;
  (**routes)[std::move(conversation)] = ConversationRoute{std::move(server), std::move(endpoint)};
}

void forget_server_conversation(AppState& state, const std::string& conversation) {
  auto routes = state.conversation_routes.lock();
  if (!routes) return;
  (*routes)->erase(conversation);
}

ConversationSummary server_conversation_summary(const std::string& server, const Json& object, std::string endpoint) {
  ConversationSummary s;
  s.id = text_member(object, "id").value_or("");
  s.title = text_member(object, "title").value_or("Conversation");
  s.vault = text_member(object, "vault");
  s.endpoint = std::move(endpoint);
  auto updated = text_member(object, "updatedAt");
  // Without a time from the server the summary gets the present one, so it sorts among the newest.
  s.updated_at = updated ? std::move(*updated) : chat_time_text();
  s.where = "server";
  s.server = server;
  return s;
}

asio::awaitable<Result<ConversationLocation, ShellError>> locate_conversation(SharedState state,
                                                                              std::string conversation) {
  auto row = co_await load_conversation(state->chat_db, conversation);
  if (row) co_return ConversationLocation{OnDevice{std::move(*row)}};
  // Only not_found lets the search go on. Another store error is returned, so a failing database
  // is not mistaken for a conversation kept elsewhere.
  if (row.error().code != ErrorCode::not_found) co_return fail(std::move(row.error()));
  if (auto route = server_conversation_route(*state, conversation)) {
    co_return ConversationLocation{OnServer{std::move(route->server)}};
  }
  // The servers are asked one after another, and a failure or timeout just moves on to the next.
  // Three silent servers therefore cost up to 3 x 10 s before not_found.
  for (const auto& server : state->prefs().servers) {
    auto asking = in_time(server_request_limit, server_conversation(state, server.url, conversation));
    auto probe = co_await std::move(asking);
    if (!probe) continue;
    // The probe's answer is not read for an endpoint, so the route starts with an empty one; a
    // later listing can fill it in.
    remember_server_conversation(*state, conversation, server.url, "");
    co_return ConversationLocation{OnServer{server.url}};
  }
  co_return fail(ShellError::not_found("no conversation " + conversation));
}

asio::awaitable<std::map<std::string, std::string>> fetch_server_providers(SharedState state, ServerRecord server) {
  std::map<std::string, std::string> map;
  const std::string id = server.server_id.to_string();
  const std::string user = server.username + "@" + id;
  auto asking = in_time(server_request_limit, signin::server_providers(state, server.url));
  auto answer = co_await std::move(asking);
  if (!answer || !answer->is_array()) co_return map;
  for (const auto& element : *answer) {
    auto provider = text_member(element, "id");
    if (!provider) continue;
    // The owner is compared as "{username}@{SERVERID}". An element without an owner text compares
    // unequal and becomes an "owner:" endpoint.
    const bool own = text_member(element, "owner") == user;
    map[*provider] = std::string(own ? "server:" : "owner:") + id + ":" + *provider;
  }
  co_return map;
}

asio::awaitable<std::vector<ConversationSummary>> list_server_conversations(SharedState state, ServerRecord server) {
  std::vector<ConversationSummary> listed;
  auto asking = in_time(server_list_limit, server_conversations(state, server.url));
  auto answer = co_await std::move(asking);
  if (!answer || !answer->is_array()) co_return listed;
  // The 5 s limit covers the list request alone. This second request has its own 10 s, and its
  // failure leaves an empty map, not an empty listing.
  const auto providers = co_await fetch_server_providers(state, server);
  for (const auto& element : *answer) {
    std::string id = text_member(element, "id").value_or("");
    std::string endpoint;
    const auto named = text_member(element, "endpoint");
    // The element names a bare provider id, which the map turns into a full endpoint id. When it
    // is not in the map, the endpoint remembered earlier is kept, else it stays empty.
    if (const auto it = named ? providers.find(*named) : providers.end(); it != providers.end()) {
      endpoint = it->second;
    } else if (auto route = server_conversation_route(*state, id)) {
      endpoint = std::move(route->endpoint);
    }
    // Comes after the lookup above, which needs the old route, and before the next statement,
    // which moves `endpoint` away.
    remember_server_conversation(*state, id, server.url, endpoint);
    listed.push_back(server_conversation_summary(server.url, element, std::move(endpoint)));
  }
  co_return listed;
}

// Byte order matches time order only while the texts share one form: "12:00:00.5Z" sorts as older
// than "12:00:00Z", because "." comes before "Z".
void sort_summaries_newest_first(std::vector<ConversationSummary>& summaries) {
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const ConversationSummary& a, const ConversationSummary& b) { return a.updated_at > b.updated_at; });
}

namespace {

// The socket is borrowed from relay_server_turn, whose frame must outlive this coroutine.
asio::awaitable<void> relay_steps(SharedState state, codec::Ulid conversation, ws::Connection& socket) {
  while (true) {
    auto message = co_await socket.read();
    if (!message) {
      // Cancelled: the relay's time is up, and it ends without a word.
      if (message.error().kind == ws::Error::Kind::cancelled) co_return;
      emit_step(*state, conversation, ChatStep{ChatStep::Error{std::string(connection_lost)}});
      co_return;
    }
    if (message->binary) continue;
    auto event = WsEvent::read_text(message->payload);
    if (!event) continue;
    const auto* chat = std::get_if<WsEvent::Chat>(&event->kind);
    // The socket may carry other events and other conversations; those are skipped, as are binary
    // and unreadable messages, without ending the relay.
    if (!chat || chat->conversation != conversation) continue;
    const bool last = is_final(chat->step);
    if (state->events) state->events->emit(event->serialize());
    // Decided apart from the emit, so a final step ends the relay even when there is no event
    // sink.
    if (last) {
      (void)co_await socket.send_close();
      co_return;
    }
  }
}

}  // namespace

// The socket is taken by value, so this frame keeps it alive for relay_steps. The outcome of the
// timeout is discarded, since running out is meant to be silent.
asio::awaitable<void> relay_server_turn(SharedState state, codec::Ulid conversation, ws::Connection socket,
                                        std::chrono::milliseconds limit) {
  (void)co_await runtime::with_timeout(limit, relay_steps(state, conversation, socket));
  // Reached after a final step, a lost connection and a timeout alike; in the last two no Close
  // frame has been sent from here.
  socket.drop();
}

}  // namespace nimbrel::app::chat
