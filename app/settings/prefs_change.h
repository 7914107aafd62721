#pragma once
// Changing the settings: the change under the write lock, then prefs.json written whole.
// change_prefs_in does it on the calling thread. From a coroutine there is one way,
// change_prefs_on_pool: writing syncs the file, blocking work, so it runs on the blocking
// pool. (app/state/app_state.h spells both for the application's state.)
#include <filesystem>
#include <string>
#include <utility>

#include "app/errors/shell_error.h"
#include "app/settings/data_paths.h"
#include "app/settings/prefs.h"
#include "app/settings/prefs_file.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/guarded.h"

namespace nimbrel::app {

using PrefsLock = runtime::RwGuarded<Prefs>;

// Answers a copy of the settings after the change, the internal error "prefs lock" (nothing
// changed) when the lock is poisoned, or the writer's error (the change stays in memory).
template <class F>
Result<Prefs, ShellError> change_prefs_in(PrefsLock& prefs_lock, const std::filesystem::path& data_dir, F&& change) {
  auto lock = prefs_lock.write();
  if (!lock) return fail(ShellError::internal("prefs lock"));
  Prefs& prefs = **lock;
  change(prefs);
  if (auto written = write_prefs(prefs_path(data_dir), prefs); !written) return fail(written.error());
  return prefs;
}

// The same on `pool`, awaited; a job the pool could not run is the internal error "task: "
// and the pool's reason. `change` may hold references into the awaiting frame, and the lock
// and the folder must outlive the call: the wait for a pool job is never cut short.
template <class F>
runtime::asio::awaitable<Result<Prefs, ShellError>> change_prefs_on_pool(runtime::BlockingPool& pool,
                                                                        PrefsLock& prefs_lock,
                                                                        const std::filesystem::path& data_dir,
                                                                        F change) {
  auto write = [&prefs_lock, &data_dir, change = std::move(change)]() mutable {
    return change_prefs_in(prefs_lock, data_dir, change);
  };
  auto written = co_await pool.run(std::move(write));
  if (!written) co_return fail(ShellError::internal("task: " + written.error().message()));
  co_return std::move(*written);
}

}  // namespace nimbrel::app
