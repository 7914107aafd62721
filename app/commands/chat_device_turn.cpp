// The device half of a turn. The agent run loop plugs in here: until it does, a device
// conversation takes no turn and has no open questions.
#include "app/commands/chat_commands.h"

namespace nimbrel::app::commands {

asio::awaitable<ChatAnswer> send_device_turn(SharedState, ConversationSummary, chat::EndpointId,
                                             chat_args::SendArgs) {
  co_return fail(ShellError::unavailable("a turn on this device cannot run in this build"));
}

bool answer_device_question(AppState&, const std::string&, bool) { return false; }

}  // namespace nimbrel::app::commands
