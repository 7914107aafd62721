#pragma once
// The twenty messaging commands. Each resolves its vault to the server and messages path
// first; plain requests go to the server through their typed route calls
// (app/messages/server_messaging.h), and content (pages, posts, edits, history, safety
// numbers) goes through the account's end-to-end engine. The server's own answers
// (conversations, people, a new conversation) are passed on as it sent them.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/args.h"
#include "app/commands/command_row.h"
#include "app/commands/messages_answers.h"
#include "app/commands/messages_args.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

template <class V>
using MessagesAnswer = asio::awaitable<Result<V, ShellError>>;
// The server's answer, unchanged.
using ServerAnswer = MessagesAnswer<nlohmann::json>;

ServerAnswer messages_conversations(SharedState state, messages_args::VaultArgs args);
ServerAnswer messages_people(SharedState state, messages_args::VaultArgs args);
ServerAnswer messages_direct(SharedState state, messages_args::DirectArgs args);
MessagesAnswer<messages_answers::MessagePage> messages_page(SharedState state, messages_args::PageArgs args);
MessagesAnswer<messages::MessageView> messages_post(SharedState state, messages_args::PostArgs args);
MessagesAnswer<messages::MessageView> messages_edit(SharedState state, messages_args::EditArgs args);
// The requests below without an answer of their own answer {} once the server has the change.
MessagesAnswer<Empty> messages_delete(SharedState state, messages_args::MessageArgs args);
MessagesAnswer<std::vector<messages_answers::MessageVersion>> messages_history(SharedState state,
                                                                               messages_args::MessageArgs args);
MessagesAnswer<Empty> messages_read(SharedState state, messages_args::ReadArgs args);
MessagesAnswer<Empty> messages_mute(SharedState state, messages_args::MuteArgs args);
MessagesAnswer<Empty> messages_mode_set(SharedState state, messages_args::ModeArgs args);
ServerAnswer messages_room_create(SharedState state, messages_args::RoomCreateArgs args);
MessagesAnswer<Empty> messages_room_rename(SharedState state, messages_args::RoomRenameArgs args);
MessagesAnswer<Empty> messages_room_delete(SharedState state, messages_args::RoomArgs args);
MessagesAnswer<Empty> messages_room_add(SharedState state, messages_args::RoomAddArgs args);
MessagesAnswer<Empty> messages_room_role(SharedState state, messages_args::RoomRoleArgs args);
MessagesAnswer<Empty> messages_room_remove(SharedState state, messages_args::RoomMemberArgs args);
MessagesAnswer<messages_answers::SafetyNumber> messages_safety(SharedState state, messages_args::PersonArgs args);
MessagesAnswer<messages_answers::VerificationMark> messages_verify(SharedState state, messages_args::VerifyArgs args);
MessagesAnswer<std::vector<std::string>> messages_verified(SharedState state, messages_args::VaultArgs args);

CommandRows messages_command_rows() noexcept;

}  // namespace nimbrel::app::commands
