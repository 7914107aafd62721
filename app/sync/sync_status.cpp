#include "app/sync/sync_status.h"

#include "app/sync/copy_sync.h"
#include "app/sync/origin_naming.h"
#include "app/vaults/open_copy.h"
#include "platform/codec/rfc3339.h"
#include "platform/json/record.h"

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

struct HeldView {
  std::uint64_t count = 0;
  std::vector<std::string> paths{};
  std::optional<std::vector<nlohmann::json>> by{};  // incoming only: who deleted them
};
constexpr auto json_record(json::tag_t<HeldView>) {
  return json::record("HeldView", json::required("count", &HeldView::count), json::required("paths", &HeldView::paths),
                      json::optional("by", &HeldView::by));
}

struct SkippedView {
  std::string path{};
  std::string reason{};
};
constexpr auto json_record(json::tag_t<SkippedView>) {
  return json::record("SkippedView", json::required("path", &SkippedView::path),
                      json::required("reason", &SkippedView::reason));
}
struct SkippedListView {
  std::uint64_t count = 0;
  std::vector<SkippedView> paths{};
};
constexpr auto json_record(json::tag_t<SkippedListView>) {
  return json::record("SkippedListView", json::required("count", &SkippedListView::count),
                      json::required("paths", &SkippedListView::paths));
}

struct MergedView {
  std::string path{};
  std::uint64_t rev = 0;
};
constexpr auto json_record(json::tag_t<MergedView>) {
  return json::record("MergedView", json::required("path", &MergedView::path), json::required("rev", &MergedView::rev));
}

struct StatusView {
  std::string state{};
  std::uint64_t conflicts = 0;
  std::uint64_t pending = 0;
  std::uint64_t applied_rev = 0;
  bool read_only = false;
  bool wipe = false;
  bool folder_missing = false;
  std::uint64_t kept_local = 0;
  std::optional<std::string> last_ok{};
  std::optional<HeldView> deletes_held{};
  std::optional<HeldView> incoming_deletes_held{};
  std::optional<SkippedListView> skipped{};
  std::optional<std::vector<MergedView>> merged{};
};
constexpr auto json_record(json::tag_t<StatusView>) {
  using V = StatusView;
  return json::record("StatusView", json::required("state", &V::state), json::required("conflicts", &V::conflicts),
                      json::required("pending", &V::pending), json::required("appliedRev", &V::applied_rev),
                      json::required("readOnly", &V::read_only), json::required("wipe", &V::wipe),
                      json::required("folderMissing", &V::folder_missing), json::required("keptLocal", &V::kept_local),
                      json::optional("lastOk", &V::last_ok), json::optional("deletesHeld", &V::deletes_held),
                      json::optional("incomingDeletesHeld", &V::incoming_deletes_held),
                      json::optional("skipped", &V::skipped), json::optional("merged", &V::merged));
}

}  // namespace

nlohmann::json sync_status_value(const syncclient::SyncStatus& status, bool paused) {
  StatusView view{.state = state_text(status.state, paused),
                  .conflicts = status.conflicts,
                  .pending = status.pending,
                  .applied_rev = status.applied_rev,
                  .read_only = status.read_only,
                  .wipe = status.wipe,
                  .folder_missing = status.folder_missing,
                  .kept_local = status.kept_local};
  if (status.last_ok) view.last_ok = time_text(*status.last_ok);
  if (const auto& held = status.deletes_held) view.deletes_held = HeldView{held->count, held->paths, std::nullopt};
  if (const auto& held = status.incoming_deletes_held) {
    std::vector<nlohmann::json> by;
    for (const syncclient::OriginGroup& group : held->by) by.push_back(origin_group_json(group));
    view.incoming_deletes_held = HeldView{held->count, held->paths, std::move(by)};
  }
  if (const auto& skipped = status.skipped) {
    SkippedListView list{.count = skipped->count};
    for (const auto& each : skipped->paths) list.paths.push_back({each.path, each.reason});
    view.skipped = std::move(list);
  }
  if (!status.merged.empty()) {
    std::vector<MergedView> merged;
    for (const auto& m : status.merged) merged.push_back({m.path, m.rev});
    view.merged = std::move(merged);
  }
  // Strings, numbers and parsed values: nothing here can fail to be written.
  return *json::to_value(view);
}

nlohmann::json copy_status(const OpenCopy& copy) {
  const syncclient::SyncStatus status = copy.sync ? copy.sync->client->status() : syncclient::SyncStatus{};
  // A copy that is not paused on its own follows the background pause.
  return sync_status_value(status, copy.paused || copy.pause.get());
}

}  // namespace nimbrel::app
