/*
 * Reduces the snapshots of the open copies, with the pause and quit flags, to one status line and
 * a one-word label. The answer for the background commands is built from that same line, so it
 * agrees with the tray when given the same input. Snapshots come in through a hook, and the start
 * at login setting through the state's desktop handle.
 */
#include "app/desktop/tray_status.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>

#include "app/state/app_state.h"
#include "app/desktop/desktop_handle.h"
#include "platform/codec/rfc3339.h"
#include "platform/log/log.h"

namespace nimbrel::app::desktop {
namespace {

// One such copy is enough to turn the whole device's line to "Paused: needs you", even if the
// others are syncing.
bool needs_user(const CopySyncSnapshot& copy) {
  return copy.folder_missing || copy.holds_outgoing_deletes || copy.holds_incoming_deletes;
}

bool any_activity(const std::vector<CopySyncSnapshot>& snapshots, CopySyncSnapshot::Activity activity) {
  return std::ranges::any_of(snapshots, [&](const CopySyncSnapshot& copy) { return copy.activity == activity; });
}

// The member pointer lets one loop total pending, conflicts, changes_held or skipped. No snapshots
// give 0.
std::uint64_t sum(const std::vector<CopySyncSnapshot>& snapshots, std::uint64_t CopySyncSnapshot::*field) {
  std::uint64_t total = 0;
  for (const auto& copy : snapshots) total += copy.*field;
  return total;
}

// "1 conflict", "3 conflicts".
std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// "%H:%M" in the computer's time zone.
std::string local_hours_minutes(codec::UtcTime when) {
  // Floored first because to_time_t may round: 14:59:59.9 must show as 14:59, not 15:00.
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm local{};
  // localtime_r fills our own struct, where localtime would share one buffer between threads. It
  // returns null for a time it cannot convert.
  if (::localtime_r(&seconds, &local) == nullptr) return "--:--";
  char text[16];
  const std::size_t length = std::strftime(text, sizeof text, "%H:%M", &local);
  return std::string(text, length);
}

}  // namespace

TrayStatus tray_status_text(AppState& state, const std::vector<CopySyncSnapshot>& snapshots) {
  const std::uint64_t waiting = sum(snapshots, &CopySyncSnapshot::pending);
  const bool paused = state.pause.paused.get();
  const std::optional<codec::UtcTime> until = sync_pause_state(state.pause);

  // Captures the waiting sum, so every return below carries it, even when the text does not
  // mention it.
  auto status = [&](std::string text, std::string label) { return TrayStatus{std::move(text), std::move(label), waiting}; };
  if (state.quitting.load()) return status("Finishing sync, then quitting\u2026", "syncing");
  if (std::ranges::any_of(snapshots, needs_user)) return status("Paused: needs you", "attention");
  if (paused && until) return status("Sync paused until " + local_hours_minutes(*until), "paused");
  if (paused) return status("Sync paused", "paused");
  // Must come before the sums: with no copies they are all 0 and the line would end up as
  // "Synced".
  if (snapshots.empty()) return status("No vault synced on this device", "none");
  if (any_activity(snapshots, CopySyncSnapshot::Activity::syncing)) return status("Syncing\u2026", "syncing");
  if (any_activity(snapshots, CopySyncSnapshot::Activity::offline)) return status("Offline", "offline");
  // As the window's status bar says it: what is in step is not said to be synced over
  // conflicts, changes that stay here, or files that do not sync.
  const std::uint64_t conflicts = sum(snapshots, &CopySyncSnapshot::conflicts);
  const std::uint64_t held = sum(snapshots, &CopySyncSnapshot::changes_held);
  const std::uint64_t skipped = sum(snapshots, &CopySyncSnapshot::skipped);
  TrayStatus line = status("Synced", "synced");
  if (conflicts > 0 || any_activity(snapshots, CopySyncSnapshot::Activity::conflict)) {
    line = status("Needs attention", "attention");
    if (conflicts > 0) line.text += " \u00b7 " + counted(conflicts, "conflict", "conflicts");
  } else if (waiting > 0) {
    line = status(std::to_string(waiting) + " waiting", "waiting");
  } else if (held > 0) {
    line = status(counted(held, "change stays", "changes stay") + " on this device: you can only read this vault",
                  "attention");
  }
  if (skipped > 0) {
    const std::string files = counted(skipped, "file", "files") + " not synced here";
    if (line.label == "synced") {
      line = status(files, "attention");
    } else {
      line.text += " \u00b7 " + files;
    }
  }
  return line;
}

std::vector<CopySyncSnapshot> sync_snapshots(const DesktopHooks& hooks, const SharedState& state) {
  if (!hooks.sync_snapshots || !state) return {};
  return hooks.sync_snapshots(state);
}

StartAtLogin read_start_at_login(const AppState& state) {
  // Locking keeps the handle alive during the query, and gives null when there is none.
  const auto handle = state.desktop.lock();
  if (!handle || !handle->has_start_at_login()) return {};
  auto on = handle->start_at_login_enabled();
  if (!on) {
    log::warn(shell_log_target, "start at login: cannot read", {{"error", on.error()}});
    return {};
  }
  return StartAtLogin{.on = *on, .available = true};
}

BackgroundState background_state(AppState& state, const std::vector<CopySyncSnapshot>& snapshots,
                                 StartAtLogin start_at_login) {
  // The names shift here: the status text becomes the record's label, and the status label becomes
  // its summary.
  TrayStatus status = tray_status_text(state, snapshots);
  BackgroundState out{.label = std::move(status.text),
                      .paused = state.pause.paused.get(),
                      .paused_until = std::nullopt,
                      .start_at_login = start_at_login.on,
                      .start_at_login_available = start_at_login.available,
                      .summary = std::move(status.label),
                      .waiting = status.waiting};
  if (const auto until = sync_pause_state(state.pause)) {
    out.paused_until = codec::format_rfc3339(*until, codec::FractionDigits::none);
  }
  return out;
}

}  // namespace nimbrel::app::desktop
