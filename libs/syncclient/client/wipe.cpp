/*
 * Retires a copy by moving its folder aside and deleting its sync database. wipe_local_copy first
 * shuts out other holders of the cycle lock and closes the store and sync state, then hands
 * wipe_task to the blocking pool. A failure on the way ends the call with the wiped flag still
 * set.
 */
#include "libs/syncclient/client/wipe.h"

#include "libs/vaultstore/store_registry.h"
#include "platform/fs/atomic_file.h"
#include "platform/log/log.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/sqlite/database_files.h"

namespace nimbrel::syncclient {

namespace stdfs = std::filesystem;

Result<void, std::error_code> wipe_task(const stdfs::path& root, const stdfs::path& trash, const codec::Ulid& vault,
                                        const stdfs::path& state_path) {
  std::error_code failed;
  // symlink_status does not follow links, so a root that is itself a link, even a dangling one,
  // counts as present and the link is what moves.
  const auto found = stdfs::symlink_status(root, failed);
  if (failed && failed != std::errc::no_such_file_or_directory) return fail(failed);
  if (stdfs::exists(found)) {
    stdfs::create_directories(trash, failed);
    if (failed) return fail(failed);
    // The fresh ULID keeps two wipes of one vault from colliding in the trash. A rename cannot
    // cross file systems; that error returns here, with the database untouched.
    stdfs::rename(root, trash / (vault.to_string() + "-" + codec::Ulid::generate().to_string()), failed);
    if (failed) return fail(failed);
    // The move is on disk before the state that describes the copy goes.
    if (auto synced = fs::sync_directory(trash); !synced) return fail(synced.error());
  }
  return sqlite::remove_database_files(state_path);
}

SyncTask<void> wipe_local_copy(SyncClient& client, stdfs::path trash) {
  // Testing and setting in one step lets just one of two concurrent calls go on.
  if (client.wiped.exchange(true)) co_return Result<void, SyncError>();
  auto guard = co_await client.cycle_lock.lock();
  if (!guard) co_return fail(SyncError::local_state("cycle lock: cancelled"));

  (void)client.store->close(client.vault);
  if (auto closed = co_await client.sync_state.close(); !closed) co_return fail(std::move(closed.error()));

  // The job is a named local: the co_await rule of docs/architecture.md.
  auto job = [root = client.root, trash, vault = client.vault, state_path = client.state_path] {
    // The job works on its own copies of the paths, so the pool thread never reads the client.
    return wipe_task(root, trash, vault, state_path);
  };
  auto wiped = co_await client.pool->run(std::move(job));
  // Two layers of result: the outer one says whether the pool ran the job, the inner one how the
  // file work ended.
  if (!wiped) co_return fail(SyncError::local_state("wipe task: " + wiped.error().message()));
  if (!*wiped) {
    // Nothing was deleted, and the copy stays cut off: the server ordered it gone.
    SyncError error = SyncError::io(wiped->error());
    client.update_status([&](SyncStatus& s) {
      s.wipe = true;
      s.state = CopyState::offline;
      s.last_error = error.message();
    });
    co_return fail(std::move(error));
  }

  log::warn(client_log, "local copy wiped", {{"vault", client.vault.to_string()}, {"dir", client.root.string()}});
  client.update_status([](SyncStatus& s) {
    s.wipe = true;
    s.state = CopyState::offline;
    s.last_error = "wiped";
  });
  co_return Result<void, SyncError>();
}

}  // namespace nimbrel::syncclient
