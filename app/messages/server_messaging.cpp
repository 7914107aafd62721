/*
 * Turns each messaging action into one HTTP request on a vault's server. A public function builds
 * a route below the vault's messages base, and where needed a JSON body, then hands both to one of
 * two private senders. route_send returns the server's JSON answer; route_dropped goes through
 * route_send and keeps just success or failure. The coroutines take their arguments by value, so
 * each owns its strings while it is suspended. Nothing is sent until the returned awaitable is
 * awaited or spawned.
 */
#include "app/messages/server_messaging.h"

#include <optional>
#include <utility>

#include "app/server_access/server_api.h"

namespace nimbrel::app::messages {
namespace {

using Json = nlohmann::json;

// `route` is below the vault's messages base.
RouteAnswer route_send(SharedState state, VaultMessagesBase base, std::string method, std::string route,
                 std::optional<Json> body = std::nullopt) {
  // Just base.server is given away here. base.path is a separate member, still whole when the
  // route is appended to it.
  co_return co_await api_send(std::move(state), std::move(base.server), std::move(method), base.path + route,
                              std::move(body));
}

// For changes whose answer carries nothing the caller needs: the JSON is thrown away on success,
// and a failure keeps the error that route_send gave.
RouteDone route_dropped(SharedState state, VaultMessagesBase base, std::string method, std::string route,
                       std::optional<Json> body = std::nullopt) {
  auto answer = co_await route_send(std::move(state), std::move(base), std::move(method), std::move(route), std::move(body));
  if (!answer) co_return fail(std::move(answer.error()));
  co_return Result<void, ShellError>();
}

// The id goes into the path as it stands, without encoding, so it must already be checked: a '/'
// or '?' in it would change the route.
std::string conversation_below(std::string_view conversation) { return "/conversations/" + std::string(conversation); }

std::string room_below(std::string_view conversation) { return "/rooms/" + std::string(conversation); }

// Unlike the conversation id, the user id is free enough to need encoding, which user_path_segment
// does. The ids "C" and "ada@home" give "/rooms/C/members/ada@home".
std::string member_below(std::string_view conversation, std::string_view user) {
  return room_below(conversation) + "/members/" + user_path_segment(user);
}

}  // namespace

// Includes base.path, unlike the helpers above. Handing this result to route_send would put the
// base into the path twice.
std::string conversation_route(const VaultMessagesBase& base, std::string_view conversation) {
  return base.path + conversation_below(conversation);
}

RouteAnswer conversation_list(SharedState state, VaultMessagesBase base) {
  co_return co_await route_send(std::move(state), std::move(base), "GET", "/conversations");
}

RouteAnswer people(SharedState state, VaultMessagesBase base) {
  co_return co_await route_send(std::move(state), std::move(base), "GET", "/people");
}

RouteAnswer open_direct(SharedState state, VaultMessagesBase base, std::string user) {
  // A braced list of pairs that start with a string becomes a JSON object, so this is {"user":
  // "..."} and not an array. The user stands in the body here, so it needs no path encoding.
  Json body = Json{{"user", std::move(user)}};
  co_return co_await route_send(std::move(state), std::move(base), "POST", "/direct", std::move(body));
}

RouteDone delete_message(SharedState state, VaultMessagesBase base, std::string conversation, std::string message) {
  // Both ids are appended unencoded. The route is a string of its own, finished before the first
  // suspension, so it holds no view into the arguments.
  std::string route = conversation_below(conversation) + "/" + message;
  co_return co_await route_dropped(std::move(state), std::move(base), "DELETE", std::move(route));
}

RouteDone mark_read(SharedState state, VaultMessagesBase base, std::string conversation, std::string up_to) {
  // up_to is moved from here on; the route below uses just the conversation.
  Json body = Json{{"upTo", std::move(up_to)}};
  std::string route = conversation_below(conversation) + "/read";
  co_return co_await route_dropped(std::move(state), std::move(base), "POST", std::move(route), std::move(body));
}

RouteDone set_muted(SharedState state, VaultMessagesBase base, std::string conversation, bool muted) {
  Json body = Json{{"muted", muted}};
  std::string route = conversation_below(conversation) + "/mute";
  co_return co_await route_dropped(std::move(state), std::move(base), "PUT", std::move(route), std::move(body));
}

RouteDone set_mode(SharedState state, VaultMessagesBase base, std::string mode) {
  Json body = Json{{"mode", std::move(mode)}};
  co_return co_await route_dropped(std::move(state), std::move(base), "PUT", "/mode", std::move(body));
}

RouteAnswer create_room(SharedState state, VaultMessagesBase base, std::string title, std::vector<std::string> members) {
  // Three pairs make one object. The member list becomes a JSON array, and an empty list is still
  // sent, as [].
  Json body = {{"history", "from_now"}, {"members", std::move(members)}, {"title", std::move(title)}};
  co_return co_await route_send(std::move(state), std::move(base), "POST", "/rooms", std::move(body));
}

RouteDone rename_room(SharedState state, VaultMessagesBase base, std::string conversation, std::string title) {
  Json body = Json{{"title", std::move(title)}};
  // Renaming and deleting share this route; the HTTP method alone tells them apart.
  std::string route = room_below(conversation);
  co_return co_await route_dropped(std::move(state), std::move(base), "PATCH", std::move(route), std::move(body));
}

RouteDone delete_room(SharedState state, VaultMessagesBase base, std::string conversation) {
  std::string route = room_below(conversation);
  co_return co_await route_dropped(std::move(state), std::move(base), "DELETE", std::move(route));
}

RouteDone add_room_members(SharedState state, VaultMessagesBase base, std::string conversation,
                           std::vector<std::string> users) {
  // The people are listed under "users" here but under "members" when a room is created, so the
  // two bodies can't be swapped.
  Json body = Json{{"history", "from_now"}, {"users", std::move(users)}};
  std::string route = room_below(conversation) + "/members";
  co_return co_await route_dropped(std::move(state), std::move(base), "POST", std::move(route), std::move(body));
}

RouteDone set_room_role(SharedState state, VaultMessagesBase base, std::string conversation, std::string user,
                        std::string role) {
  // The role is passed on as given; no value is refused on this side.
  Json body = Json{{"role", std::move(role)}};
  std::string route = member_below(conversation, user);
  co_return co_await route_dropped(std::move(state), std::move(base), "PATCH", std::move(route), std::move(body));
}

RouteDone remove_room_member(SharedState state, VaultMessagesBase base, std::string conversation, std::string user) {
  std::string route = member_below(conversation, user);
  co_return co_await route_dropped(std::move(state), std::move(base), "DELETE", std::move(route));
}

RouteAnswer notification_level(SharedState state, VaultMessagesBase base) {
  co_return co_await route_send(std::move(state), std::move(base), "GET", "/notifications");
}

RouteDone set_notification_level(SharedState state, VaultMessagesBase base, std::string level) {
  // The level is sent as given, to the same route that notification_level reads with GET.
  Json body = Json{{"level", std::move(level)}};
  co_return co_await route_dropped(std::move(state), std::move(base), "PUT", "/notifications", std::move(body));
}

}  // namespace nimbrel::app::messages
