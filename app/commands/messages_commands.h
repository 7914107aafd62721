#pragma once
// The twenty messaging commands. Each resolves its vault to the server and messages path
// first; plain requests go to the server as they are, and content (pages, posts, edits,
// history, safety numbers) goes through the account's end-to-end engine.
#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/commands/messages_args.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

using MessagesAnswer = asio::awaitable<Result<nlohmann::json, ShellError>>;

MessagesAnswer messages_conversations(SharedState state, messages_args::VaultArgs args);
MessagesAnswer messages_people(SharedState state, messages_args::VaultArgs args);
MessagesAnswer messages_direct(SharedState state, messages_args::DirectArgs args);
MessagesAnswer messages_page(SharedState state, messages_args::PageArgs args);
MessagesAnswer messages_post(SharedState state, messages_args::PostArgs args);
MessagesAnswer messages_edit(SharedState state, messages_args::EditArgs args);
MessagesAnswer messages_delete(SharedState state, messages_args::MessageArgs args);
MessagesAnswer messages_history(SharedState state, messages_args::MessageArgs args);
MessagesAnswer messages_read(SharedState state, messages_args::ReadArgs args);
MessagesAnswer messages_mute(SharedState state, messages_args::MuteArgs args);
MessagesAnswer messages_mode_set(SharedState state, messages_args::ModeArgs args);
MessagesAnswer messages_room_create(SharedState state, messages_args::RoomCreateArgs args);
MessagesAnswer messages_room_rename(SharedState state, messages_args::RoomRenameArgs args);
MessagesAnswer messages_room_delete(SharedState state, messages_args::RoomArgs args);
MessagesAnswer messages_room_add(SharedState state, messages_args::RoomAddArgs args);
MessagesAnswer messages_room_role(SharedState state, messages_args::RoomRoleArgs args);
MessagesAnswer messages_room_remove(SharedState state, messages_args::RoomMemberArgs args);
MessagesAnswer messages_safety(SharedState state, messages_args::PersonArgs args);
MessagesAnswer messages_verify(SharedState state, messages_args::VerifyArgs args);
MessagesAnswer messages_verified(SharedState state, messages_args::VaultArgs args);

CommandRows messages_command_rows() noexcept;

}  // namespace nimbrel::app::commands
