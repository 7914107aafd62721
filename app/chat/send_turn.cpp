/*
 * Sends a turn down one of two paths, chosen by where locate_conversation finds the conversation.
 * For a server-kept one, the events socket is opened and its relay started before the message is
 * posted, so that the first steps find a listener. For one on this device, the running mark is
 * taken first and then the local run starts; the mark is given back here only if that start fails.
 */
#include "app/chat/send_turn.h"

#include <utility>

#include "app/chat/chat_routes.h"
#include "app/chat/chat_server.h"
#include "app/chat/local_turn.h"
#include "app/chat/running_turns.h"
#include "app/server_access/server_api.h"
#include "libs/agent/prompts.h"
#include "libs/syncclient/events/events_socket.h"
#include "platform/json/record.h"
#include "platform/runtime/task.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::chat {
namespace {

// A turn posted to a server-kept conversation; "endpoint" names a provider of the server.
struct ServerTurnBody {
  std::vector<nlohmann::json> attachments;
  std::optional<std::string> endpoint;
  std::string text;
  std::optional<std::string> time_zone;
};
constexpr auto json_record(json::tag_t<ServerTurnBody>) {
  return json::record("ServerTurnBody", json::defaulted("attachments", &ServerTurnBody::attachments).omit_if_default(),
                      json::optional("endpoint", &ServerTurnBody::endpoint),
                      json::required("text", &ServerTurnBody::text),
                      json::optional("timeZone", &ServerTurnBody::time_zone));
}

// A blank zone counts as none: "  " gives the local zone, while a zone with outer spaces is passed
// on untrimmed.
std::optional<std::string> zone_or_local(const std::optional<std::string>& zone) {
  if (zone && !unicode::trim(*zone).empty()) return zone;
  return agent::local_time_zone_name();
}

asio::awaitable<Result<nlohmann::json, ShellError>> send_server_turn(SharedState state, std::string server,
                                                                     chat_args::SendArgs args) {
  auto id = codec::Ulid::parse(args.conversation);
  // Parsing alone is not enough: the text must also have the exact ULID length. The relay gets the
  // parsed id, the post the original text.
  if (!id || args.conversation.size() != codec::Ulid::text_length) {
    co_return fail(ShellError::bad_request("not a conversation id"));
  }
  ServerTurnBody turn{.attachments = args.attachments, .text = args.text, .time_zone = zone_or_local(args.time_zone)};
  // The route's "server:{id}:p1" becomes "p1". A device endpoint, or a route whose endpoint does
  // not parse (it may be empty), leaves the field out of the body.
  if (auto route = server_conversation_route(*state, args.conversation)) {
    auto endpoint = parse_endpoint_id(route->endpoint);
    if (endpoint && endpoint->kind != EndpointKind::device) turn.endpoint = endpoint->provider;
  }
  nlohmann::json body = *json::to_value(turn);
  auto client = syncclient::events::build_events_client(state->environment.tls_checks_off());
  if (!client) co_return fail(ShellError::internal(client.error().message()));
  auto token = co_await session_token(state, server);
  if (!token) co_return fail(std::move(token.error()));
  const std::string base = api_base(*state->tunnels.routes, server);
  auto socket = co_await syncclient::events::open_events_socket(std::nullopt, base, std::move(*token), *client);
  if (!socket) co_return fail(ShellError::unavailable(socket.error().message()));
  const auto executor = co_await asio::this_coro::executor;
  auto watcher = runtime::spawn_task(executor, relay_server_turn(state, *id, std::move(*socket)));
  auto posting = post_server_message(state, server, args.conversation, std::move(body));
  auto posted = co_await std::move(posting);
  if (!posted) {
    // Without a posted message there is no turn to relay, so the watcher must not stay behind.
    watcher.abort();
    co_return fail(std::move(posted.error()));
  }
  if (state->headless) (void)co_await watcher.join();
  co_return nlohmann::json::object();
}

}  // namespace

asio::awaitable<Result<nlohmann::json, ShellError>> send_turn(SharedState state, chat_args::SendArgs args) {
  auto located = co_await locate_conversation(state, args.conversation);
  if (!located) co_return fail(std::move(located.error()));
  if (auto* server = std::get_if<OnServer>(&*located)) {
    co_return co_await send_server_turn(state, std::move(server->server), std::move(args));
  }
  ConversationSummary conversation = std::move(std::get<OnDevice>(*located).summary);
  // Parsed before the mark is taken, so a bad endpoint leaves no mark to clear.
  auto endpoint = parse_endpoint_id(conversation.endpoint);
  if (!endpoint) co_return fail(std::move(endpoint.error()));
  // Copied because the conversation is moved into the run, and the failure path below still needs
  // the id.
  const std::string id = conversation.id;
  // A refusal means that another turn holds the mark, so it is returned without clearing anything.
  if (auto marked = mark_running_turn(*state, id); !marked) co_return fail(std::move(marked.error()));
  // Once started, the turn clears the mark itself after its final step has gone out.
  auto started =
      co_await run_local_chat_turn(state, std::move(*endpoint), std::move(conversation), std::move(args));
  if (!started) clear_running_turn(*state, id);
  co_return started;
}

}  // namespace nimbrel::app::chat
