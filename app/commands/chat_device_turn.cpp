// The device half of a turn: the agent run loop on this device (app/chat/local_turn.h), with
// the spaces this command layer keeps handed down to it.
#include "app/chat/local_turn.h"
#include "app/commands/chat_commands.h"
#include "app/commands/space_commands.h"

namespace nimbrel::app::commands {

asio::awaitable<ChatAnswer> send_device_turn(SharedState state, ConversationSummary conversation,
                                             chat::EndpointId endpoint, chat::chat_args::SendArgs args) {
  chat::SpaceVaults spaces = [state](std::string name) { return space_vaults(state, std::move(name)); };
  co_return co_await chat::run_local_chat_turn(std::move(state), std::move(endpoint), std::move(conversation),
                                               std::move(args), std::move(spaces));
}

bool answer_device_question(AppState& state, const std::string& question, bool allow) {
  return chat::answer_local_question(state, question, allow);
}

}  // namespace nimbrel::app::commands
