#pragma once
// The assistant chat commands: chat_start, chat_list, chat_get, chat_send, chat_confirm,
// chat_upload, chat_endpoint_set, chat_file, chat_delete, endpoints_list and chat_mirror.
// Each hands its conversation to the chat area (app/chat/conversations.h), which finds where
// it lives and works on this device's store or goes to the server that keeps it.
#include <string>

#include <nlohmann/json.hpp>

#include "app/chat/chat_server.h"
#include "app/chat/chat_args.h"
#include "app/capture/capture_args.h"
#include "app/chat/chat_mirror_args.h"
#include "app/commands/args.h"
#include "app/commands/chat_answers.h"
#include "app/commands/command_row.h"
#include "app/errors/shell_error.h"
#include "app/records/conversation_summary.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// chat_get, chat_upload and chat_file pass a server's answer (or its messages) on unchanged,
// so they stay JSON values.
using ChatAnswer = Result<nlohmann::json, ShellError>;
template <class R>
using ChatRecord = asio::awaitable<Result<R, ShellError>>;

ChatRecord<ConversationSummary> chat_start(SharedState state, chat::chat_args::StartArgs args);
ChatRecord<std::vector<ConversationSummary>> chat_list(SharedState state, Empty args);
asio::awaitable<ChatAnswer> chat_get(SharedState state, chat::chat_args::ConversationArgs args);
ChatRecord<Empty> chat_delete(SharedState state, chat::chat_args::ConversationArgs args);
ChatRecord<Empty> chat_send(SharedState state, chat::chat_args::SendArgs args);
ChatRecord<Empty> chat_confirm(SharedState state, chat::chat_args::ConfirmArgs args);
asio::awaitable<ChatAnswer> chat_upload(SharedState state, chat::chat_args::UploadArgs args);
ChatRecord<ConversationEndpoint> chat_endpoint_set(SharedState state, chat::chat_args::EndpointSetArgs args);
asio::awaitable<ChatAnswer> chat_file(SharedState state, chat::chat_args::FileArgs args);
ChatRecord<std::vector<ModelEndpoint>> endpoints_list(SharedState state, chat::chat_args::EndpointsArgs args);
ChatRecord<ChatMirror> chat_mirror_command(SharedState state, chat::chat_mirror_args::MirrorArgs args);

// ---- capture_chat (chat_commands_capture.cpp) ----

// capture_chat: a conversation about the item, titled after it, whose first message (the note
// and the item) has been sent; answers the conversation's summary. It goes through
// endpoints_list, chat_start and chat_send and adds only the choice of endpoint and the wording.
ChatRecord<ConversationSummary> capture_chat(SharedState state, capture::capture_args::ChatArgs args);

// The endpoint a capture chat uses: the first of this device in the list, else the first one.
// unavailable "no model endpoint is configured" for an empty list.
Result<std::string, ShellError> capture_chat_endpoint(const std::vector<ModelEndpoint>& endpoints);

CommandRows chat_command_rows() noexcept;

}  // namespace nimbrel::app::commands
