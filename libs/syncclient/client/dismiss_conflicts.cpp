/*
 * Reads the conflict rows once, then removes each, prunes, and publishes the count that pruning
 * gave, so the loop works on a fixed list while the count follows what is recorded at that moment.
 */
#include "libs/syncclient/client/dismiss_conflicts.h"

#include "libs/syncclient/client/conflict_copy.h"

namespace nimbrel::syncclient {

SyncTask<void> dismiss_conflicts(SyncClient& client) {
  auto records = co_await client.sync_state.list_conflicts();
  if (!records) co_return fail(std::move(records.error()));
  for (const ConflictRecord& record : *records) {
    if (auto removed = co_await client.sync_state.remove_conflicts(record.path); !removed) {
      co_return fail(std::move(removed.error()));
    }
    auto left = co_await prune_conflicts(client);
    if (!left) co_return fail(std::move(left.error()));
    // Only the conflict state turns to synced; at 0 any other state stays as it is.
    client.update_status([n = *left](SyncStatus& s) {
      s.conflicts = n;
      if (n == 0 && s.state == CopyState::conflict) s.state = CopyState::synced;
    });
  }
  co_return Result<void, SyncError>();
}

}  // namespace nimbrel::syncclient
