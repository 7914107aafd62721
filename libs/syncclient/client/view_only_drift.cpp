/*
 * Works out how a copy's files differ from its synced base and publishes the result on the client.
 * diff_with_server only reads: it gathers the store's files by path, then walks both sides, since
 * each walk finds paths the other cannot. count_view_only_drift calls it and, once it succeeds,
 * replaces the restore set and then the status.
 */
#include "libs/syncclient/client/view_only_drift.h"

#include <algorithm>
#include <map>

#include "libs/vaultstore/store_registry.h"
#include "platform/log/log.h"

namespace nimbrel::syncclient {

SyncTask<ServerDiff> diff_with_server(SyncClient& client) {
  auto base = co_await client.sync_state.file_records();
  if (!base) co_return fail(std::move(base.error()));
  auto listed = co_await client.store->list(client.vault, "", true);
  if (!listed) co_return fail(SyncError::local_store(std::move(listed.error())));

  // Being ordered by path, this map makes the walk below fill `changed` and `added` already
  // sorted.
  std::map<std::string, contracts::ContentHash> here;
  for (auto& entry : *listed) {
    if (entry.is_dir || is_local_only(entry.path)) continue;
    auto ignored = client.store->is_ignored(client.vault, entry.path);
    if (!ignored) co_return fail(SyncError::local_store(std::move(ignored.error())));
    if (*ignored) continue;
    here.insert_or_assign(std::move(entry.path), std::move(entry.hash));
  }

  ServerDiff diff;
  for (const auto& [path, hash] : here) {
    const auto synced = base->find(path);
    if (synced == base->end()) {
      diff.added.push_back(path);
    } else if (synced->second.hash != hash) {
      diff.changed.push_back(path);
    }
  }
  for (const auto& [path, synced] : *base) {
    if (here.contains(path)) continue;
    // A path synced earlier and ignored since is absent from `here` too; without this second check
    // it would count as removed and be put up for restoring.
    auto ignored = client.store->is_ignored(client.vault, path);
    if (!ignored) co_return fail(SyncError::local_store(std::move(ignored.error())));
    if (!*ignored) diff.removed.push_back(path);
  }
  co_return diff;
}

runtime::asio::awaitable<void> count_view_only_drift(SyncClient& client) {
  auto diff = co_await diff_with_server(client);
  if (!diff) {
    log::warn(client_log, "view-only drift not counted",
              {{"vault", client.vault.to_string()}, {"error", diff.error().message()}});
    co_return;
  }
  if (auto restore = client.restore_paths.lock()) {
    **restore = std::set<std::string>(diff->removed.begin(), diff->removed.end());
  }
  // Summed before `changed` is moved from below, after which its size could not be relied on.
  const std::uint64_t drift = diff->changed.size() + diff->added.size() + diff->removed.size();
  // Deleted files come back with the next cycle; edits and new files stay here for good.
  std::optional<HeldSummary> held;
  if (!diff->changed.empty() || !diff->added.empty()) {
    std::vector<std::string> paths = std::move(diff->changed);
    paths.insert(paths.end(), diff->added.begin(), diff->added.end());
    std::sort(paths.begin(), paths.end());
    // The full count is taken before the cut: 150 changed and 100 added paths give 250, with the
    // first 200 in byte order named.
    held = HeldSummary{paths.size(), {}};
    paths.resize(std::min(paths.size(), MOST_HELD_CHANGES_SHOWN));
    held->paths = std::move(paths);
  }
  client.update_status([&](SyncStatus& s) {
    s.view_only_drift = drift;
    s.changes_held = std::move(held);
  });
}

}  // namespace nimbrel::syncclient
