/*
 * Each function walks the open copies and reaches their sync loops from outside: it reads the
 * client's status, requests a cycle, or raises the close signals and waits. Snapshots and wake-ups
 * leave out copies paused on their own, while the wait at exit covers each copy that still holds a
 * loop handle. That wait is a race between a detached joining task, which reports through a watch,
 * and one deadline.
 */
#include "app/background/sync_control_hooks.h"

#include <optional>
#include <utility>

#include "app/background/pause.h"
#include "app/sync/copy_sync.h"
#include "app/vaults/open_copy.h"
#include "platform/runtime/select.h"
#include "platform/runtime/task.h"
#include "platform/runtime/watch.h"

namespace nimbrel::app::background {
namespace {

namespace asio = runtime::asio;
using desktop::CopySyncSnapshot;

// Without a default case the compiler can point out a state that is added later; a value outside
// the list reads as synced.
CopySyncSnapshot::Activity activity_of(syncclient::CopyState state) {
  switch (state) {
    case syncclient::CopyState::syncing: return CopySyncSnapshot::Activity::syncing;
    case syncclient::CopyState::offline: return CopySyncSnapshot::Activity::offline;
    case syncclient::CopyState::conflict: return CopySyncSnapshot::Activity::conflict;
    case syncclient::CopyState::synced: break;
  }
  return CopySyncSnapshot::Activity::synced;
}

// A copy without a sync side gives the default snapshot. The status is fetched once, so the fields
// belong together; an absent held or skipped record becomes false or 0.
CopySyncSnapshot snapshot_of(const OpenCopy& copy) {
  if (!copy.sync) return {};
  const syncclient::SyncStatus status = copy.sync->client->status();
  return CopySyncSnapshot{.activity = activity_of(status.state),
                          .pending = status.pending,
                          .folder_missing = status.folder_missing,
                          .holds_outgoing_deletes = status.deletes_held.has_value(),
                          .holds_incoming_deletes = status.incoming_deletes_held.has_value(),
                          .conflicts = status.conflicts,
                          .changes_held = status.changes_held ? status.changes_held->count : 0,
                          .skipped = status.skipped ? status.skipped->count : 0};
}

// Joins the loops one after another and then says so.
asio::awaitable<void> join_loops(std::vector<runtime::TaskHandle<void>> loops, runtime::WatchSender<bool> ended) {
  // Joining in turn takes no longer than the slowest loop. The handles are taken by value and so
  // live as long as this coroutine.
  for (auto& loop : loops) (void)co_await loop.join();
  ended.send(true);
}

}  // namespace

std::vector<CopySyncSnapshot> sync_snapshots(AppState& state) {
  std::vector<CopySyncSnapshot> snapshots;
  for (const auto& copy : state.open_copies()) {
    if (!copy->paused) snapshots.push_back(snapshot_of(*copy));
  }
  return snapshots;
}

void wake_copies(AppState& state) {
  if (state.pause.paused.get()) return;
  for (const auto& copy : state.open_copies()) {
    if (!copy->paused && copy->sync) copy->sync->client->sync_request.notify_one();
  }
}

asio::awaitable<bool> finish_sync_cycles(SharedState state, std::shared_ptr<runtime::TaskClock> clock,
                                         runtime::Clock::duration limit) {
  // One deadline for all loops: with the default limit, three copies still get 60 seconds
  // together, not each.
  const auto deadline = clock->now() + limit;
  std::vector<runtime::TaskHandle<void>> loops;
  for (const auto& copy : state->open_copies()) {
    // Every copy is signalled before the first wait, so the loops wind down side by side.
    copy->end_tasks();
    // A poisoned slot gives no handle: that loop is not waited for.
    if (auto slot = copy->loop_task.lock()) {
      // The handle is taken out of the slot, so a second call does not wait for this loop again.
      if (auto loop = std::exchange(**slot, std::nullopt)) loops.push_back(std::move(*loop));
    }
  }
  if (loops.empty()) co_return true;

  auto [ended, ended_seen] = runtime::make_watch(false);
  const auto executor = co_await asio::this_coro::executor;
  // Joining runs as its own task because the wait below may give up at the deadline while loops
  // are still running.
  runtime::spawn_detached(executor, join_loops(std::move(loops), std::move(ended)));
  auto is_true = [](bool value) { return value; };
  auto first = co_await runtime::select_from(0, runtime::source::until(ended_seen, is_true),
                                             runtime::source::at(*clock, deadline));
  // Index 0 is the watch, listed first; the deadline or a select without a result answers false.
  co_return first && first->index() == 0;
}

}  // namespace nimbrel::app::background
