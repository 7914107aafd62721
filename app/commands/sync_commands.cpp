#include "app/commands/sync_commands.h"

#include "app/records/ids.h"
#include "app/sync/copy_sync.h"
#include "app/sync/local_copy.h"
#include "app/sync/sync_status.h"
#include "app/vaults/open_copy.h"

namespace nimbrel::app::commands {

asio::awaitable<Result<SyncStatusView, ShellError>> sync_status(SharedState state, VaultArgs args) {
  auto copy = co_await local_copy_or_why(state, args.vault);
  if (!copy) co_return fail(std::move(copy.error()));
  co_return copy_status_view(**copy);
}

asio::awaitable<Result<SyncStatusView, ShellError>> sync_now(SharedState state, VaultArgs args) {
  auto found = co_await local_copy_or_why(state, args.vault);
  if (!found) co_return fail(std::move(found.error()));
  const std::shared_ptr<OpenCopy> copy = std::move(*found);
  // Paused on its own or with all background sync: the status only, no cycle.
  if (copy->paused || copy->pause.get() || !copy->sync) co_return copy_status_view(*copy);

  if (!state->headless) {
    // The background loop runs the cycle 800 ms from now; requests within that time share it.
    copy->sync->client->sync_request.notify_one();
    co_return copy_status_view(*copy);
  }
  auto cycle = co_await syncclient::run_sync_cycle(*copy->sync->client);
  if (!cycle) co_return fail(ShellError::from_sync_error(cycle.error()));
  // A vault shared with the user publishes its events' free/busy; the user's own does not.
  const auto access = vault_access(*state->access, copy->vault);
  if (!access || access->via != VaultVia::owner)
    if (const auto publish = copy_sync_hooks(*state).publish_free_busy) co_await publish(state);
  co_return copy_status_view(*copy);
}

namespace {
constexpr CommandRow sync_rows[] = {
    command<&sync_status>("sync_status"),
    command<&sync_now>("sync_now"),
};
}  // namespace

CommandRows sync_command_rows() noexcept { return sync_rows; }

}  // namespace nimbrel::app::commands
