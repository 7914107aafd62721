/*
 * Answers the notification and push commands by checking or resolving the arguments and handing
 * the rest to the messaging code. The two level commands first turn the vault into its messages
 * base, and an error there ends the command before anything is awaited. Focus only writes a slot
 * in the shared state, and the push commands pass straight through. The row table at the end ties
 * each handler to its command name.
 */
#include "app/commands/notify_commands.h"

#include "app/messages/messaging_frame.h"
#include "app/messages/server_messaging.h"
#include "app/state/app_state.h"

namespace nimbrel::app::commands {

using Json = nlohmann::json;

asio::awaitable<Result<Empty, ShellError>> notify_focus(SharedState state, notify_args::FocusArgs args) {
  // The view stays empty unless both parts are given, so a vault without a conversation clears the
  // slot just as no arguments do.
  std::optional<ConversationInView> in_view;
  if (args.vault && args.conversation) in_view = ConversationInView{*args.vault, *args.conversation};
  // A poisoned slot keeps what it held; the answer is the same.
  if (auto slot = state->messaging.conversation_in_view.lock()) **slot = std::move(in_view);
  co_return Empty{};
}

asio::awaitable<Result<Json, ShellError>> notify_level_get(SharedState state, notify_args::VaultArgs args) {
  // `*state` is read here, before `state` is moved into the call below; the order must stay.
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  co_return co_await messages::notification_level(std::move(state), std::move(*base));
}

asio::awaitable<Result<Empty, ShellError>> notify_level_set(SharedState state, notify_args::LevelArgs args) {
  // Matched exactly and before the vault is looked up: "All" or an empty text is refused without
  // any request being made.
  if (args.level != "all" && args.level != "mentions" && args.level != "none") {
    co_return fail(ShellError::bad_request("level is mentions, all or none"));
  }
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto set = co_await messages::set_notification_level(std::move(state), std::move(*base), std::move(args.level));
  if (!set) co_return fail(std::move(set.error()));
  co_return Empty{};
}

asio::awaitable<Result<messages::PushState, ShellError>> push_status(SharedState state) {
  co_return co_await messages::push_status_record(state, nullptr);
}

asio::awaitable<Result<messages::PushState, ShellError>> push_select(SharedState state, notify_args::PushSelectArgs args) {
  // The `messages::` qualifier is needed, since the bare name finds this command itself.
  co_return co_await messages::push_select(state, nullptr, std::move(args.choice));
}

asio::awaitable<Result<messages::PushState, ShellError>> push_permission(SharedState state, notify_args::PushPermissionArgs args) {
  co_return co_await messages::push_permission(state, nullptr, std::move(args.action));
}

namespace {
constexpr CommandRow notify_rows[] = {
    command<&notify_focus>("notify_focus"),       command<&notify_level_get, NotifyLevel>("notify_level_get"),
    command<&notify_level_set>("notify_level_set"), command<&push_status>("push_status"),
    command<&push_select>("push_select"),         command<&push_permission>("push_permission"),
};
}  // namespace

CommandRows notify_command_rows() noexcept { return notify_rows; }

}  // namespace nimbrel::app::commands
