/*
 * Hands chat commands to the chat area: a handler moves its state and decoded record into one
 * awaited chat call. Some handlers return that result as it comes, while others unwrap it to pass
 * on the error or to build the command's own answer type. The row table at the end binds the
 * handlers to their command names, and chat_command_rows gives that table out for the wider
 * command table.
 */
#include "app/commands/chat_commands.h"

#include <utility>

#include "app/chat/chat_mirror.h"
#include "app/chat/conversations.h"
#include "app/chat/model_endpoints.h"
#include "app/chat/send_turn.h"
#include "platform/runtime/task.h"

namespace nimbrel::app::commands {

ChatRecord<ConversationSummary> chat_start(SharedState state, chat::chat_args::StartArgs args) {
  co_return co_await chat::start_conversation(std::move(state), std::move(args));
}

ChatRecord<std::vector<ConversationSummary>> chat_list(SharedState state, Empty) {
  co_return co_await chat::all_conversations(std::move(state));
}

asio::awaitable<ChatAnswer> chat_get(SharedState state, chat::chat_args::ConversationArgs args) {
  co_return co_await chat::conversation_with_messages(std::move(state), std::move(args.conversation));
}

ChatRecord<Empty> chat_delete(SharedState state, chat::chat_args::ConversationArgs args) {
  auto removed = co_await chat::remove_conversation(std::move(state), std::move(args.conversation));
  // Success carries no data for the caller, so whatever the chat call returned is dropped and only
  // its error goes on, moved out of the result.
  if (!removed) co_return fail(std::move(removed.error()));
  co_return Empty{};
}

ChatRecord<Empty> chat_send(SharedState state, chat::chat_args::SendArgs args) {
  auto sent = co_await chat::send_turn(std::move(state), std::move(args));
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Empty{};
}

ChatRecord<Empty> chat_confirm(SharedState state, chat::chat_args::ConfirmArgs args) {
  auto answered = co_await chat::answer_question(std::move(state), std::move(args));
  if (!answered) co_return fail(std::move(answered.error()));
  co_return Empty{};
}

asio::awaitable<ChatAnswer> chat_upload(SharedState state, chat::chat_args::UploadArgs args) {
  co_return co_await chat::attach_file(std::move(state), std::move(args));
}

ChatRecord<ConversationEndpoint> chat_endpoint_set(SharedState state, chat::chat_args::EndpointSetArgs args) {
  auto endpoint = co_await chat::change_endpoint(std::move(state), std::move(args));
  if (!endpoint) co_return fail(std::move(endpoint.error()));
  // The chat call yields the bare endpoint; wrapping it in a record lets the row write it through
  // the record's field list.
  co_return ConversationEndpoint{std::move(*endpoint)};
}

asio::awaitable<ChatAnswer> chat_file(SharedState state, chat::chat_args::FileArgs args) {
  co_return co_await chat::file_answer(std::move(state), std::move(args));
}

ChatRecord<std::vector<ModelEndpoint>> endpoints_list(SharedState state, chat::chat_args::EndpointsArgs args) {
  co_return co_await chat::model_endpoints(std::move(state), std::move(args));
}

ChatRecord<ChatMirror> chat_mirror_command(SharedState state, chat::chat_mirror_args::MirrorArgs args) {
  auto mirrored = co_await chat::chat_mirror(std::move(state), std::move(args));
  if (!mirrored) co_return fail(std::move(mirrored.error()));
  ChatMirror answer;
  // A missing key, a value that is not a string, or a mirror answer that is not an object leaves
  // server_conversation as ChatMirror constructs it; none of these is an error. The type check
  // must come before the get, which throws on another JSON type.
  if (const auto copy = mirrored->find("serverConversation"); copy != mirrored->end() && copy->is_string()) {
    answer.server_conversation = copy->get<std::string>();
  }
  co_return answer;
}

namespace {
// The second template argument is needed where a handler returns plain JSON: it supplies the
// answer's schema and does not convert or check the answer at run time. The other rows take their
// schema from the handler's own return type.
constexpr CommandRow chat_rows[] = {
    command<&chat_start>("chat_start"),
    command<&chat_list>("chat_list"),
    command<&chat_get, StoredConversation>("chat_get"),
    command<&chat_delete>("chat_delete"),
    command<&chat_send>("chat_send"),
    command<&chat_confirm>("chat_confirm"),
    command<&chat_upload, ChatUpload>("chat_upload"),
    command<&chat_endpoint_set>("chat_endpoint_set"),
    command<&chat_file, FiledPage>("chat_file"),
    command<&endpoints_list>("endpoints_list"),
    command<&chat_mirror_command>("chat_mirror"),
    command<&capture_chat>("capture_chat"),
};
}  // namespace

// The span views an array with static storage, so it stays valid after the return.
CommandRows chat_command_rows() noexcept { return chat_rows; }

}  // namespace nimbrel::app::commands
