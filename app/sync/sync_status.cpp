#include "app/sync/sync_status.h"

#include "app/sync/copy_sync.h"
#include "app/sync/origin_naming.h"
#include "app/vaults/open_copy.h"
#include "platform/codec/rfc3339.h"

namespace nimbrel::app {
namespace {

using syncclient::CopyState;

std::string state_text(CopyState state, bool paused) {
  if (state == CopyState::conflict) return "conflict";
  if (paused) return "offline";
  switch (state) {
    case CopyState::synced: return "synced";
    case CopyState::syncing: return "syncing";
    case CopyState::offline:
    case CopyState::conflict: break;
  }
  return "offline";
}

std::string time_text(codec::UtcTime at) { return codec::format_rfc3339(at, codec::FractionDigits::none); }

nlohmann::json origin_group_json(const syncclient::OriginGroup& group) {
  const OriginName name = describe_origin(group.origin);
  return {{"who", name.who},           {"kind", name.kind},
          {"origin", origin_json(group.origin)}, {"count", group.count},
          {"first", time_text(group.first)}, {"last", time_text(group.last)}};
}

}  // namespace

nlohmann::json sync_status_value(const syncclient::SyncStatus& status, bool paused) {
  nlohmann::json value = {
      {"state", state_text(status.state, paused)},
      {"conflicts", status.conflicts},
      {"pending", status.pending},
      {"appliedRev", status.applied_rev},
      {"readOnly", status.read_only},
      {"wipe", status.wipe},
      {"folderMissing", status.folder_missing},
      {"keptLocal", status.kept_local},
  };
  if (status.last_ok) value["lastOk"] = time_text(*status.last_ok);
  if (const auto& held = status.deletes_held) value["deletesHeld"] = {{"count", held->count}, {"paths", held->paths}};
  if (const auto& held = status.incoming_deletes_held) {
    nlohmann::json by = nlohmann::json::array();
    for (const syncclient::OriginGroup& group : held->by) by.push_back(origin_group_json(group));
    value["incomingDeletesHeld"] = {{"count", held->count}, {"paths", held->paths}, {"by", std::move(by)}};
  }
  if (const auto& skipped = status.skipped) {
    nlohmann::json paths = nlohmann::json::array();
    for (const auto& each : skipped->paths) paths.push_back({{"path", each.path}, {"reason", each.reason}});
    value["skipped"] = {{"count", skipped->count}, {"paths", std::move(paths)}};
  }
  return value;
}

nlohmann::json copy_status(const OpenCopy& copy) {
  const syncclient::SyncStatus status = copy.sync ? copy.sync->client->status() : syncclient::SyncStatus{};
  // A copy that is not paused on its own follows the background pause.
  return sync_status_value(status, copy.paused || copy.pause.get());
}

}  // namespace nimbrel::app
