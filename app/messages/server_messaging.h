#pragma once
// The messaging routes of a vault on its server, one typed call each: the conversations and
// people, a direct conversation, a message's removal, reading and muting, the vault's mode,
// the rooms and their members, and the vault's notification level. Each names its method and
// route once, below the vault's messages base, and hands back the server's answer, or its
// error as api_send describes it. Conversation and message ids come checked and canonical; a
// user id comes checked (check_user_id) and is encoded into its path segment here.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "app/messages/messaging_frame.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::messages {

using RouteAnswer = runtime::asio::awaitable<Result<nlohmann::json, ShellError>>;
// A change whose answer nobody reads: done once the server has it.
using RouteDone = runtime::asio::awaitable<Result<void, ShellError>>;

// base + "/conversations/{conversation}", where a conversation's messages are posted.
std::string conversation_route(const VaultMessagesBase& base, std::string_view conversation);

RouteAnswer conversation_list(SharedState state, VaultMessagesBase base);  // GET /conversations
RouteAnswer people(SharedState state, VaultMessagesBase base);             // GET /people
// POST /direct {user}, the text as given.
RouteAnswer open_direct(SharedState state, VaultMessagesBase base, std::string user);

// DELETE /conversations/{conversation}/{message}
RouteDone delete_message(SharedState state, VaultMessagesBase base, std::string conversation, std::string message);
// POST /conversations/{conversation}/read {upTo}
RouteDone mark_read(SharedState state, VaultMessagesBase base, std::string conversation, std::string up_to);
// PUT /conversations/{conversation}/mute {muted}
RouteDone set_muted(SharedState state, VaultMessagesBase base, std::string conversation, bool muted);
// PUT /mode {mode}
RouteDone set_mode(SharedState state, VaultMessagesBase base, std::string mode);

// POST /rooms {history, members, title}: the history asked for is always "from_now".
RouteAnswer create_room(SharedState state, VaultMessagesBase base, std::string title, std::vector<std::string> members);
// PATCH /rooms/{conversation} {title}
RouteDone rename_room(SharedState state, VaultMessagesBase base, std::string conversation, std::string title);
// DELETE /rooms/{conversation}
RouteDone delete_room(SharedState state, VaultMessagesBase base, std::string conversation);
// POST /rooms/{conversation}/members {history: "from_now", users}
RouteDone add_room_members(SharedState state, VaultMessagesBase base, std::string conversation,
                           std::vector<std::string> users);
// PATCH /rooms/{conversation}/members/{user} {role}
RouteDone set_room_role(SharedState state, VaultMessagesBase base, std::string conversation, std::string user,
                        std::string role);
// DELETE /rooms/{conversation}/members/{user}
RouteDone remove_room_member(SharedState state, VaultMessagesBase base, std::string conversation, std::string user);

RouteAnswer notification_level(SharedState state, VaultMessagesBase base);  // GET /notifications
// PUT /notifications {level}
RouteDone set_notification_level(SharedState state, VaultMessagesBase base, std::string level);

}  // namespace nimbrel::app::messages
