// capture_chat: an item captured into a new conversation, through the chat commands.
#include <utility>

#include "app/capture/text_rules.h"
#include "app/commands/chat_commands.h"

namespace nimbrel::app::commands {

Result<std::string, ShellError> capture_chat_endpoint(const std::vector<ModelEndpoint>& endpoints) {
  if (endpoints.empty()) return fail(ShellError::unavailable("no model endpoint is configured"));
  for (const ModelEndpoint& entry : endpoints) {
    if (entry.kind == "device") return entry.id;
  }
  return endpoints.front().id;
}

ChatRecord<ConversationSummary> capture_chat(SharedState state, capture::capture_args::ChatArgs args) {
  // The records are named locals: a braced temporary in a co_await expression is destroyed
  // twice by this compiler.
  chat::chat_args::EndpointsArgs list_args{.space = args.space};
  auto endpoints = co_await endpoints_list(state, std::move(list_args));
  if (!endpoints) co_return fail(std::move(endpoints.error()));
  auto endpoint = capture_chat_endpoint(*endpoints);
  if (!endpoint) co_return fail(std::move(endpoint.error()));
  chat::chat_args::StartArgs start_args;
  start_args.endpoint = std::move(*endpoint);
  start_args.space = args.space;
  start_args.title = capture::capture_title(args.item, args.note);
  auto started = co_await chat_start(state, std::move(start_args));
  if (!started) co_return fail(std::move(started.error()));
  // A failed send leaves the new, empty conversation in place: it is the user's to reuse.
  chat::chat_args::SendArgs send_args;
  send_args.conversation = started->id;
  send_args.text = capture::note_then_content(args.note, capture::chat_item_content(args.item));
  auto sent = co_await chat_send(state, std::move(send_args));
  if (!sent) co_return fail(std::move(sent.error()));
  co_return std::move(*started);
}

}  // namespace nimbrel::app::commands
