#pragma once
// A conversation's work wherever it lives: each call first finds the conversation
// (locate_conversation) and then works on this device's chat store or goes to the server that
// keeps it, through the typed calls of chat_routes.h. Failures: the locator's not_found "no
// conversation {id}", the store's and the server's errors as they come, and the refusals
// each call names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/chat/chat_args.h"
#include "app/errors/shell_error.h"
#include "app/records/conversation_summary.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::chat {

template <class T>
using ChatResult = runtime::asio::awaitable<Result<T, ShellError>>;

// The most an upload may hold; judged on the base64 text before decoding.
inline constexpr std::size_t max_upload_bytes = std::size_t{64} << 20;
// A device conversation's title until its first turn names it.
inline constexpr std::string_view default_conversation_title = "New conversation";

// A device endpoint's conversation in the store, or a server's on that server (remembered
// with its endpoint). The endpoint and the vault are checked first.
ChatResult<ConversationSummary> start_conversation(SharedState state, chat_args::StartArgs args);
// This device's conversations and every server's not mirrored here (the servers asked at
// once, a server that fails left out), newest first.
ChatResult<std::vector<ConversationSummary>> all_conversations(SharedState state);
// {"conversation": summary, "messages": [...]}: a device conversation's stored messages, or a
// server's as the server sent them (null when it sent none) with the summary and endpoint of
// the server's list when it lists the conversation.
ChatResult<nlohmann::json> conversation_with_messages(SharedState state, std::string conversation);
// With its messages and uploads; a server-kept one's route is forgotten.
ChatResult<void> remove_conversation(SharedState state, std::string conversation);
// An open question of a turn answered; on this device, not_found "no such open question"
// when none is open under that id.
ChatResult<void> answer_question(SharedState state, chat_args::ConfirmArgs args);
// The file attached: {"bytes", "id", "mime", "name"} from the store, or the server's answer.
// bad_request "the file is too large to attach" over max_upload_bytes, "not base64".
ChatResult<nlohmann::json> attach_file(SharedState state, chat_args::UploadArgs args);
// The conversation's endpoint after the change. A device conversation stays on a chat model
// of this device, a server's on a model of that server (conflict otherwise); a device model
// not set up is unavailable.
ChatResult<std::string> change_endpoint(SharedState state, chat_args::EndpointSetArgs args);
// The last answer filed as a page: a server-kept conversation's by its server (its answer),
// a device one's as a new page, never replacing one ({"path"}).
ChatResult<nlohmann::json> file_answer(SharedState state, chat_args::FileArgs args);

// Base64 as the uploads take it: blanks trimmed, then the standard alphabet with canonical
// padding or with none. Failure: bad_request "not base64".
Result<std::vector<std::uint8_t>, ShellError> decode_upload_base64(std::string_view text);
// The bytes a base64 text of that length holds (its "=" padding not counted).
std::size_t decoded_size(std::string_view text);

}  // namespace nimbrel::app::chat
