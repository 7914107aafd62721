/*
 * Runs a loop for one open copy that ticks about once a second until the copy's wake flag is set.
 * A tick rescans the files from time to time, compares the sync status with the one kept in the
 * copy, and on a change shows notices, emits a sync event and may publish free/busy. The kept
 * status is what stops a lasting condition from being announced at every tick.
 */
#include "app/guards/deletion_guard.h"

#include <vector>

#include "app/desktop/notifications.h"
#include "app/server_access/server_api.h"
#include "app/sync/copy_sync.h"
#include "app/sync/device_names.h"
#include "app/sync/origin_naming.h"
#include "app/sync/sync_status.h"
#include "app/shell/ui_event.h"
#include "app/vaults/open_copy.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/log/log.h"
#include "platform/runtime/select.h"
#include "platform/runtime/task.h"

namespace nimbrel::app {
namespace {

namespace asio = runtime::asio;
using nlohmann::json;
using syncclient::SyncStatus;

constexpr std::chrono::seconds tick_period{1};
constexpr std::chrono::seconds rescan_period{15};

std::string in_quotes(std::string_view name) { return "\u201c" + std::string(name) + "\u201d"; }

// Falls back to the id's text when the vault has no record or its summary holds no string name.
std::string vault_name(AppState& state, const codec::Ulid& vault) {
  for (const VaultRecord& record : vault_records(state.registry)) {
    if (record.id != vault) continue;
    if (record.summary.is_object()) {
      const auto name = record.summary.find("name");
      if (name != record.summary.end() && name->is_string()) return name->get<std::string>();
    }
    break;
  }
  return vault.to_string();
}

// The notices that a change from `previous` (none at the first tick) to `now` raises.
std::vector<GuardNotice> notices_for(const SyncStatus& now, const SyncStatus* previous, const std::string& name,
                                     const std::string& link) {
  std::vector<GuardNotice> out;
  // This and the checks below fire when a condition appears, not while it lasts: held deletes
  // growing from 30 to 40 change the status but raise no second notice. Without a previous status,
  // each condition present counts as new.
  if (now.folder_missing && !(previous && previous->folder_missing)) {
    out.push_back({"The folder for " + in_quotes(name) + " is missing",
                   "Sync is paused for it. Download it again here, choose where it went, or stop syncing it on this "
                   "device.",
                   link});
  }
  if (now.deletes_held && !(previous && previous->deletes_held)) {
    out.push_back({std::to_string(now.deletes_held->count) + " files were deleted from " + in_quotes(name),
                   "Delete them everywhere, or bring them back?", link});
  }
  if (const auto& held = now.incoming_deletes_held; held && !(previous && previous->incoming_deletes_held)) {
    // Names the origin of the first group alone, and leaves the phrase out when there are no
    // groups.
    const std::string by = held->by.empty() ? "" : " by " + describe_origin(held->by.front().origin).who;
    out.push_back({std::to_string(held->count) + " files were deleted from " + in_quotes(name) + by,
                   "They are still on this device. Delete them here too, keep them here only, or put them back?",
                   link});
  }
  return out;
}

// Asks the copy's server for its device list when a held incoming delete names a device
// never asked about in this run; true when the answer named one of those.
asio::awaitable<bool> learn_device_names(GuardRun& run, const SyncStatus& now) {
  if (!now.incoming_deletes_held) co_return false;
  std::vector<codec::Ulid> wanted;
  for (const syncclient::OriginGroup& group : now.incoming_deletes_held->by) {
    if (group.origin.kind() == contracts::ChangeOrigin::Kind::device) wanted.push_back(*group.origin.id());
  }
  const std::vector<codec::Ulid> asking = devices_to_ask(wanted);
  // The tick calls this even when the status is unchanged, so without this return a lasting held
  // delete would send a request every second.
  if (asking.empty()) co_return false;
  auto answer = co_await api_send(run.state, run.copy->server, "GET", "/devices");
  // Any failure reads as an answer that names nobody; those devices stay unnamed this run.
  co_return record_device_list(asking, answer ? *answer : json());
}

// Waits for the synced state, so a copy still in progress does not start a run. Owned vaults are
// left out: publishing writes into one of them, and those writes should not set off another run. A
// vault with no known access still publishes.
asio::awaitable<void> publish_if_shared(GuardRun& run, const SyncStatus& now) {
  if (now.state != syncclient::CopyState::synced) co_return;
  const auto access = vault_access(*run.state->access, run.copy->vault);
  if (access && access->via == VaultVia::owner) co_return;
  if (run.services.publish_free_busy) co_await run.services.publish_free_busy(run.state);
}

}  // namespace

GuardServices program_guard_services(PublishFreeBusy publish_free_busy) {
  auto notify = [](const AppState& state, const GuardNotice& notice) -> Result<void, std::string> {
    auto shown = desktop::show_notification(state, notice.title, notice.body, notice.link);
    if (!shown) return fail(shown.error().message());
    return {};
  };
  return {.clock = runtime::steady_task_clock(), .notify = notify, .publish_free_busy = std::move(publish_free_busy)};
}

asio::awaitable<void> guard_tick(GuardRun& run) {
  AppState& state = *run.state;
  OpenCopy& copy = *run.copy;

  // Counts ticks, not measured time: at 1 s each, 15 ticks lie between two rescans, and slow ticks
  // stretch the gap.
  run.since_rescan += tick_period;
  if (run.since_rescan >= rescan_period && !state.headless) {
    run.since_rescan = std::chrono::seconds(0);
    // A failed rescan is tried again 15 s later; nothing to tell anyone.
    if (state.stores) (void)co_await state.stores->rescan(copy.vault);
  }

  // A copy without sync reads as a default status, so the comparison below works the same way for
  // it.
  const SyncStatus now = copy.sync ? copy.sync->client->status() : SyncStatus{};
  bool changed = false;
  std::optional<SyncStatus> previous;
  // The lock spans just the comparison and the swap and is released before the awaits below. If it
  // cannot be had, changed stays false and no notice is raised.
  if (auto shown = copy.guard_status.lock()) {
    // Every member counts, origins as ids: a device's name learned later is no change.
    changed = **shown != now;
    // Stores the new status and hands back the old one, which notices_for needs to tell new
    // conditions from lasting ones.
    previous = std::exchange(**shown, now);
  }

  const std::string vault_id = copy.vault.to_string();
  if (changed && (now.folder_missing || now.deletes_held || now.incoming_deletes_held)) {
    const std::string link = "nimbrel://sync?vault=" + vault_id;
    for (const GuardNotice& notice :
         notices_for(now, previous ? &*previous : nullptr, vault_name(state, copy.vault), link)) {
      // The status is already stored by now, so a notice that fails is logged and not tried again
      // at the next tick.
      if (auto shown = run.services.notify(*run.state, notice); !shown) {
        log::warn(guards_log_target, "guard notification not shown", {{"vault", vault_id}, {"error", shown.error()}});
      }
    }
  }

  const bool learned = co_await learn_device_names(run, now);
  // Newly learned device names send the event again even though the status itself is the same.
  if (!changed && !learned) co_return;
  const bool paused = copy.paused || copy.pause.get();
  if (state.events) emit_ui_event(*state.events, UiEvent{UiEvent::Sync{copy.vault, sync_status_value(now, paused)}});
  co_await publish_if_shared(run, now);
}

asio::awaitable<void> deletion_guard(SharedState state, std::shared_ptr<OpenCopy> copy, GuardServices services) {
  // Must come before the next line, which moves copy away and leaves the parameter null.
  runtime::WatchReceiver<bool> wake = copy->wake.subscribe();
  GuardRun run{std::move(state), std::move(copy), std::move(services)};
  const auto woken = [](bool set) { return set; };
  for (;;) {
    // Counted from the end of the previous tick, so ticks of one guard neither overlap nor pile up
    // after a slow one.
    const auto deadline = run.services.clock->now() + tick_period;
    auto next = co_await runtime::select(runtime::source::until(wake, woken),
                                         runtime::source::at(*run.services.clock, deadline));
    // Index 0 is the first source, the wake flag turning true; that or an empty result ends the
    // guard, and the deadline leads to a tick.
    if (!next || next->index() == 0) co_return;
    co_await guard_tick(run);
  }
}

// Nobody waits for the detached coroutine. It holds its own shared reference to the copy, which
// therefore lives at least until the loop ends.
void spawn_deletion_guard(const asio::any_io_executor& executor, SharedState state, std::shared_ptr<OpenCopy> copy,
                          GuardServices services) {
  runtime::spawn_detached(executor, deletion_guard(std::move(state), std::move(copy), std::move(services)));
}

}  // namespace nimbrel::app
