/*
 * Turns the engine's snapshot into the status record and that into JSON. Both JSON functions build
 * on sync_status_view, so a bare snapshot and an open copy follow the same rules for the state
 * text, times and absent members.
 */
#include "app/sync/sync_status.h"

#include "app/sync/copy_sync.h"
#include "app/sync/origin_naming.h"
#include "app/vaults/open_copy.h"
#include "platform/codec/rfc3339.h"
#include "platform/json/record.h"

namespace nimbrel::app {
namespace {

using syncclient::CopyState;

// A copy in step but for changes it may not send is never said to be synced.
std::string state_text(CopyState state, bool paused, bool holds_changes) {
  // The order of the tests is the rule: a paused copy with conflicts reads "conflict", a paused
  // one with held changes "offline", and "held" can only replace "synced".
  if (state == CopyState::conflict) return "conflict";
  if (paused) return "offline";
  switch (state) {
    case CopyState::synced: return holds_changes ? "held" : "synced";
    case CopyState::syncing: return "syncing";
    case CopyState::offline:
    case CopyState::conflict: break;
  }
  return "offline";
}

std::string time_text(codec::UtcTime at) { return codec::format_rfc3339(at, codec::FractionDigits::none); }

// The author's name is looked up on every call, so a group that reads "another device" now may
// carry the device's name in the next record.
DeleteOrigin origin_group(const syncclient::OriginGroup& group) {
  const OriginName name = describe_origin(group.origin);
  return {.who = name.who,
          .kind = name.kind,
          .origin = origin_json(group.origin),
          .count = group.count,
          .first = time_text(group.first),
          .last = time_text(group.last)};
}

}  // namespace

SyncStatusView sync_status_view(const syncclient::SyncStatus& status, bool paused) {
  // The presence of changes_held decides between "held" and "synced", not its count.
  SyncStatusView view{.state = state_text(status.state, paused, status.changes_held.has_value()),
                  .conflicts = status.conflicts,
                  .pending = status.pending,
                  .applied_rev = status.applied_rev,
                  .read_only = status.read_only,
                  .wipe = status.wipe,
                  .folder_missing = status.folder_missing,
                  .kept_local = status.kept_local};
  // An empty list leaves the member unset, as for merged and rename_conflicts below, so that the
  // record shows it as absent and not as an empty array.
  if (!status.conflict_copies.empty()) view.conflict_copies = status.conflict_copies;
  if (status.last_ok) view.last_ok = time_text(*status.last_ok);
  // Count and paths are copied separately and no limit is applied here; the list is as long as the
  // snapshot's.
  if (const auto& held = status.deletes_held) view.deletes_held = HeldDeletes{held->count, held->paths};
  if (const auto& held = status.incoming_deletes_held) {
    std::vector<DeleteOrigin> by;
    // Groups keep the snapshot's order; nothing is sorted here.
    for (const syncclient::OriginGroup& group : held->by) by.push_back(origin_group(group));
    view.incoming_deletes_held = IncomingDeletes{held->count, held->paths, std::move(by)};
  }
  if (const auto& held = status.changes_held) view.changes_held = HeldChanges{held->count, held->paths};
  if (const auto& skipped = status.skipped) {
    SkippedPaths list{.count = skipped->count};
    for (const auto& each : skipped->paths) list.paths.push_back({each.path, each.reason});
    view.skipped = std::move(list);
  }
  if (!status.merged.empty()) {
    std::vector<MergedPageView> merged;
    for (const auto& m : status.merged) merged.push_back({m.path, m.rev});
    view.merged = std::move(merged);
  }
  if (!status.rename_conflicts.empty()) {
    std::vector<RenameConflictView> renamed;
    for (const auto& c : status.rename_conflicts) renamed.push_back({c.path, c.name});
    view.rename_conflicts = std::move(renamed);
  }
  return view;
}

nlohmann::json sync_status_value(const syncclient::SyncStatus& status, bool paused) {
  // Strings, numbers and parsed values: nothing here can fail to be written.
  return *json::to_value(sync_status_view(status, paused));
}

SyncStatusView copy_status_view(const OpenCopy& copy) {
  // Read once into a local, so that all members of the record come from the same reading.
  const syncclient::SyncStatus status = copy.sync ? copy.sync->client->status() : syncclient::SyncStatus{};
  // A copy that is not paused on its own follows the background pause.
  return sync_status_view(status, copy.paused || copy.pause.get());
}

nlohmann::json copy_status(const OpenCopy& copy) { return *json::to_value(copy_status_view(copy)); }

}  // namespace nimbrel::app
