/*
 * Changes how one local copy syncs, or what it holds, and answers with its status afterwards.
 * Pausing goes through the registry first and then replaces the open copy, waiting for the old
 * engine in between. Dismissing conflicts and restoring a view-only copy work on the engine of the
 * copy that is already open.
 */
#include "app/commands/sync_copy_commands.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "app/settings/data_paths.h"
#include "app/sync/copy_sync.h"
#include "app/sync/local_copy.h"
#include "app/sync/sync_status.h"
#include "app/vaults/open_copy.h"
#include "libs/syncclient/client/dismiss_conflicts.h"
#include "platform/log/log.h"

namespace nimbrel::app::commands {
namespace {

constexpr std::string_view sync_log = "nimbrel_lib::commands::sync";

// Until the closed copy's loop and any cycle of its engine have ended: the reopened copy's
// engine works on the same folder and sync state, and two cycles on them at once could push
// or apply the same change twice.
asio::awaitable<void> old_engine_ended(const std::shared_ptr<OpenCopy>& closed) {
  std::optional<runtime::TaskHandle<void>> loop;
  // The handle is taken out under the lock, which is released before the join below, so nobody is
  // blocked while the loop winds down. A second caller finds the slot empty and joins nothing.
  if (auto slot = closed->loop_task.lock()) loop = std::exchange(**slot, std::nullopt);
  if (loop) (void)co_await loop->join();
  // Taken only to wait for a cycle still in progress; what the lock returns is dropped at once. It
  // comes after the join, when the loop can start no further cycle.
  if (closed->sync) (void)co_await closed->sync->client->cycle_lock.lock();
}

}  // namespace

asio::awaitable<Result<SyncStatusView, ShellError>> sync_pause(SharedState state, sync_args::PauseArgs args) {
  auto found = co_await local_copy_or_why(state, args.vault);
  if (!found) co_return fail(std::move(found.error()));
  const std::shared_ptr<OpenCopy> copy = std::move(*found);
  const codec::Ulid vault = copy->vault;

  auto records = change_registry(*state, [&](std::vector<VaultRecord>& all) {
    for (VaultRecord& record : all) {
      if (record.id != vault) continue;
      record.paused = args.paused;
      break;
    }
  });
  if (!records) co_return fail(std::move(records.error()));
  // Compares the open copy's flag, not the stored one. Pausing a copy that is already open as
  // paused ends here, without closing it.
  if (copy->paused == args.paused) co_return copy_status_view(*copy);

  std::shared_ptr<OpenCopy> closed = co_await close_copy_and_wait(*state, vault);
  // With no copy returned from the close there is no old engine to wait for.
  if (closed) co_await old_engine_ended(closed);
  // The folder may have gone while the copy was open: reopening would make it again.
  if (auto why = co_await closed_copy_error(*state, vault)) co_return fail(std::move(*why));

  // Searches the list that came back from the change above, so the copy reopens with the new
  // `paused` value. A vault missing from it ends in an error.
  const auto entry = std::find_if(records->begin(), records->end(), [&](const VaultRecord& r) { return r.id == vault; });
  auto record = expect_vault(entry == records->end() ? std::nullopt : std::optional<VaultRecord>(*entry));
  if (!record) co_return fail(std::move(record.error()));
  auto opened = co_await open_copy(state, std::move(*record));
  if (!opened) co_return fail(std::move(opened.error()));
  co_return copy_status_view(**opened);
}

asio::awaitable<Result<SyncStatusView, ShellError>> sync_dismiss_conflicts(SharedState state, VaultArgs args) {
  auto found = local_copy(*state, args.vault);
  if (!found) co_return fail(std::move(found.error()));
  const std::shared_ptr<OpenCopy> copy = std::move(*found);
  // Without an engine nothing is dismissed and the status is still the answer, not an error.
  if (copy->sync) {
    auto dismissed = co_await syncclient::dismiss_conflicts(*copy->sync->client);
    if (!dismissed) co_return fail(ShellError::from_sync_error(dismissed.error()));
  }
  co_return copy_status_view(*copy);
}

asio::awaitable<Result<SyncStatusView, ShellError>> restore_view_only_with(SharedState state, VaultArgs args,
                                                                          syncclient::RenameFile rename) {
  auto found = local_copy(*state, args.vault);
  if (!found) co_return fail(std::move(found.error()));
  const std::shared_ptr<OpenCopy> copy = std::move(*found);
  // A copy that can still sync is refused, since restoring would move edits to the trash that
  // could have reached the server.
  if (!copy->sync || !copy_status_view(*copy).read_only) {
    co_return fail(ShellError::bad_request("this copy can sync its changes; there is nothing to restore"));
  }
  const std::string vault = copy->vault.to_string();
  // Asked for once and kept: the name carries a new ULID, so the restore and the log line have to
  // share this value.
  const std::filesystem::path trash = trash_entry(state->data_dir, copy->vault);

  auto restored = co_await syncclient::restore_view_only(*copy->sync->client, trash, std::move(rename));
  if (!restored) co_return fail(ShellError::from_sync_error(restored.error()));
  log::info(sync_log, "view-only copy restored to the server's version",
            {{"vault", vault}, {"moved", restored->moved}, {"downloaded", restored->downloaded}, {"trash", trash.string()}});
  co_return copy_status_view(*copy);
}

// Not a coroutine itself: it returns the awaitable of the function above, whose frame owns the
// moved arguments. The empty braces pass a default-constructed `rename`.
asio::awaitable<Result<SyncStatusView, ShellError>> sync_restore_view_only(SharedState state, VaultArgs args) {
  return restore_view_only_with(std::move(state), std::move(args), {});
}

namespace {
constexpr CommandRow sync_copy_rows[] = {
    command<&sync_pause>("sync_pause"),
    command<&sync_dismiss_conflicts>("sync_dismiss_conflicts"),
    command<&sync_restore_view_only>("sync_restore_view_only"),
};
}  // namespace

CommandRows sync_copy_command_rows() noexcept { return sync_copy_rows; }

}  // namespace nimbrel::app::commands
