#pragma once
// The sync commands that change one copy: pausing it on its own, dismissing its conflict
// copies, and putting a view-only copy back to the server's version.
#include <nlohmann/json.hpp>

#include "app/commands/command_row.h"
#include "app/commands/sync_args.h"
#include "app/commands/args.h"
#include "app/errors/shell_error.h"
#include "app/sync/sync_status.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "libs/syncclient/client/restore_view_only.h"

namespace nimbrel::app::commands {

// Stores `paused` in the vault's registry record (vaults.json is written even when it does not
// change) and, when the open copy's flag differs, closes the copy and opens it again from the
// stored record. Answers the status of the copy open at the end.
asio::awaitable<Result<SyncStatusView, ShellError>> sync_pause(SharedState state, sync_args::PauseArgs args);

// Forgets every recorded conflict copy (the files stay); answers the copy's status.
asio::awaitable<Result<SyncStatusView, ShellError>> sync_dismiss_conflicts(SharedState state, VaultArgs args);

// Only for a view-only copy: local edits and new files move into
// "<app data>/trash/{vault}-{new ULID}", and what differs is fetched again; answers the status.
asio::awaitable<Result<SyncStatusView, ShellError>> sync_restore_view_only(SharedState state, VaultArgs args);
// The same with the file moves going through `rename` first; for tests of the road across file
// systems.
asio::awaitable<Result<SyncStatusView, ShellError>> restore_view_only_with(SharedState state, VaultArgs args,
                                                                          syncclient::RenameFile rename);

CommandRows sync_copy_command_rows() noexcept;

}  // namespace nimbrel::app::commands
