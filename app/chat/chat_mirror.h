#pragma once
// The server mirror of a device conversation: the JSON objects a server copy is sent, the
// push of what the copy lacks, and turning the mirror on and off (`chat_mirror`).
//
// Every mirror operation on one conversation (a push, a turn-on, a turn-off) holds that
// conversation's own asynchronous lock from its first read of the mirror state to its last
// write, so no push undoes an "off" and no two turn-ons make two copies.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/chat/chat_store.h"
#include "app/chat/chat_mirror_args.h"
#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/async_mutex.h"

namespace nimbrel::app::chat {

inline constexpr std::string_view mirror_log_target = "nimbrel_lib::commands::chat_mirror";

// {"at","citations","content","role","toolCalls"} and {"bytesBase64","id","mime","name"}.
nlohmann::json mirror_message_json(const ChatMessageRow& row);
nlohmann::json mirror_upload_json(const ChatUpload& upload);

// The mirror objects of the messages (uploads) after the first `from`, in stored order.
asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> chat_messages_from(SharedState state,
                                                                                    std::string conversation,
                                                                                    std::uint64_t from);
asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> chat_uploads_from(SharedState state,
                                                                                   std::string conversation,
                                                                                   std::uint64_t from);

// The lock of one conversation's mirror operations.
std::shared_ptr<runtime::AsyncMutex> mirror_lock(AppState& state, const std::string& conversation);

// Sends what the server copy lacks in one import and advances the counts. Mirror off or no
// copy, or nothing new: success, nothing sent. The copy gone (not_found): the conversation
// becomes never mirrored and the push answers that error.
asio::awaitable<Result<void, ShellError>> push_mirror(SharedState state, std::string conversation);

// The push at the end of a device turn: at most `limit`, then abandoned. Failures are only
// logged: warn "chat mirror not updated" (conversation, error) or "chat mirror timed out".
inline constexpr std::chrono::seconds turn_mirror_limit{5};
asio::awaitable<void> push_mirror_after_turn(SharedState state, std::string conversation,
                                             std::chrono::milliseconds limit = turn_mirror_limit);

// The server that receives a new copy: the conversation's vault's server when it is
// enrolled, else the first enrolled server. None: not_found "this device is not enrolled
// on any server".
Result<std::string, ShellError> choose_mirror_server(AppState& state, const ConversationSummary& summary);

// The command: {"serverConversation"} when a copy is recorded afterwards, else {}.
asio::awaitable<Result<nlohmann::json, ShellError>> chat_mirror(SharedState state,
                                                                chat_mirror_args::MirrorArgs args);

}  // namespace nimbrel::app::chat
