#pragma once
// Who may change a conversation's messages, as this device answers before asking the server:
// a message is edited only by its sender and deleted by its sender or an admin of the room,
// only while this device holds it, and a read mark names a message this device holds. A
// refusal sends nothing.
#include <optional>
#include <string>
#include <string_view>

#include "app/errors/shell_error.h"
#include "app/messages/messaging_frame.h"
#include "app/state/app_state.h"
#include "libs/e2e/e2e_engine.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::messages {

inline constexpr std::string_view no_such_message = "no such message";
inline constexpr std::string_view not_own_edit = "you can edit only your own messages";
inline constexpr std::string_view not_own_delete = "you can delete only your own messages";
inline constexpr std::string_view not_in_conversation = "you are not in this conversation";

// The message's sender, when the log holds it and it is not deleted; not_found "no such
// message" otherwise.
Result<std::string, ShellError> held_message_sender(e2e::E2eEngine& engine, std::string_view conversation,
                                                    std::string_view message);

// An edit by `me`: forbidden "you can edit only your own messages" for another's message.
Result<void, ShellError> check_own_edit(e2e::E2eEngine& engine, std::string_view conversation, std::string_view message,
                                        std::string_view me);

// Deletes the message on the server once this device holds it and it is the user's own, or the
// user is an admin of the room as the server's conversation list names them; forbidden "you
// can delete only your own messages" otherwise. Once the server took the deletion, the message
// goes from this device's log at once (the stream's report of it later changes nothing).
runtime::asio::awaitable<Result<void, ShellError>> delete_held_message(SharedState state, VaultMessagesBase base,
                                                                       std::string conversation, std::string message);

// Marks the conversation read up to a message of its stream, caught up first when this device
// does not hold it yet; not_found "no such message" for one the stream does not hold or that
// was deleted.
runtime::asio::awaitable<Result<void, ShellError>> mark_read_held(SharedState state, VaultMessagesBase base,
                                                                  std::string conversation, std::string up_to);

// For a device that waits to be added: forbidden "you are not in this conversation" when the
// conversation's people, as last recorded, do not name `me`. People never recorded say nothing.
Result<void, ShellError> check_among_people(e2e::E2eEngine& engine, std::string_view conversation, std::string_view me);

}  // namespace nimbrel::app::messages
