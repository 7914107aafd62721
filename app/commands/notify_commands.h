#pragma once
// The notification and push commands: the vault's notification level on its server, the
// conversation in view, and the push state of this device, which has no push service.
#include <nlohmann/json.hpp>

#include "app/commands/args.h"
#include "app/commands/command_row.h"
#include "app/commands/notify_answers.h"
#include "app/commands/notify_args.h"
#include "app/errors/shell_error.h"
#include "app/messages/push_status.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

asio::awaitable<Result<Empty, ShellError>> notify_focus(SharedState state, notify_args::FocusArgs args);
// The server's answer, unchanged.
asio::awaitable<Result<nlohmann::json, ShellError>> notify_level_get(SharedState state, notify_args::VaultArgs args);
asio::awaitable<Result<Empty, ShellError>> notify_level_set(SharedState state, notify_args::LevelArgs args);
asio::awaitable<Result<messages::PushState, ShellError>> push_status(SharedState state);
asio::awaitable<Result<messages::PushState, ShellError>> push_select(SharedState state,
                                                                     notify_args::PushSelectArgs args);
asio::awaitable<Result<messages::PushState, ShellError>> push_permission(SharedState state,
                                                                         notify_args::PushPermissionArgs args);

CommandRows notify_command_rows() noexcept;

}  // namespace nimbrel::app::commands
