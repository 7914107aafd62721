#pragma once
// The assistant chat commands: chat_start, chat_list, chat_get, chat_send, chat_confirm,
// chat_upload, chat_endpoint_set, chat_file, chat_delete, endpoints_list and chat_mirror.
// Each first finds where its conversation lives (app/chat/chat_server.h): a device
// conversation is worked on in the chat store, a server-kept one through its server's API.
//
// The device half of a turn (running the agent loop here) is app/chat/local_turn.h.
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "app/chat/chat_server.h"
#include "app/chat/chat_args.h"
#include "app/capture/capture_args.h"
#include "app/chat/chat_mirror_args.h"
#include "app/commands/args.h"
#include "app/commands/chat_answers.h"
#include "app/commands/command_table.h"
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

// The most an upload may hold; judged on the base64 text before decoding.
inline constexpr std::size_t max_upload_bytes = std::size_t{64} << 20;
// A device conversation's title until its first turn names it.
inline constexpr std::string_view default_conversation_title = "New conversation";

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

// Base64 as the uploads take it: blanks trimmed, then the standard alphabet with canonical
// padding or with none. Failure: bad_request "not base64".
Result<std::vector<std::uint8_t>, ShellError> decode_upload_base64(std::string_view text);
// The bytes a base64 text of that length holds (its "=" padding not counted).
std::size_t decoded_size(std::string_view text);
// The name or media type for a multipart header: CR, LF and '"' each become "_".
std::string sanitize_header_text(std::string_view text);

CommandRows chat_command_rows() noexcept;

}  // namespace nimbrel::app::commands
