#pragma once
// The sync commands: the status record of a copy, and a sync cycle of it now.
#include <nlohmann/json.hpp>

#include "app/commands/command_row.h"
#include "app/commands/args.h"
#include "app/errors/shell_error.h"
#include "app/sync/sync_status.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

asio::awaitable<Result<SyncStatusView, ShellError>> sync_status(SharedState state, VaultArgs args);
// A paused copy only answers its status. Otherwise one cycle runs and is waited for: in a
// headless run its failure is the command's; in the desktop it shows in the status only.
asio::awaitable<Result<SyncStatusView, ShellError>> sync_now(SharedState state, VaultArgs args);

CommandRows sync_command_rows() noexcept;

}  // namespace nimbrel::app::commands
