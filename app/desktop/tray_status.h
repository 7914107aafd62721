#pragma once
// The device's sync status in one short line, for the tray's tooltip and first menu item.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/desktop/desktop_hooks.h"
#include "app/startup/state_construction.h"

namespace nimbrel::app::desktop {

struct TrayStatus {
  std::string text;
  // "syncing", "attention", "paused", "none", "offline", "waiting" or "synced".
  std::string label;
  // The pending counts of the copies looked at, summed whichever line applies.
  std::uint64_t waiting = 0;

  friend bool operator==(const TrayStatus&, const TrayStatus&) = default;
};

// `snapshots` are those of the open copies that are not paused on their own. The first
// that holds of: quitting; a copy that needs the user; background sync paused (with or
// without an end, shown in local time); no copy; a copy syncing; a copy offline; something
// waiting; synced.
TrayStatus tray_status_text(AppState& state, const std::vector<CopySyncSnapshot>& snapshots);

// The snapshots through the hook; none without it.
std::vector<CopySyncSnapshot> sync_snapshots(const DesktopHooks& hooks, const SharedState& state);

inline constexpr std::string_view shell_log_target = "nimbrel_lib::shell";

// Whether start at login is on, as far as it could be read.
struct StartAtLogin {
  bool on = false;
  bool available = false;
};
// Asks the state's desktop handle; unavailable in a headless run or without the facility,
// and after a failed query (logged as a warning "start at login: cannot read").
StartAtLogin read_start_at_login(const AppState& state);

// The answer of the background commands, keys in byte order: label (the status line),
// paused, pausedUntil (only while paused with an end: UTC, whole seconds, "Z"),
// startAtLogin, startAtLoginAvailable, summary (the status's fixed word), waiting.
nlohmann::json background_state_json(AppState& state, const std::vector<CopySyncSnapshot>& snapshots,
                                     StartAtLogin start_at_login);

}  // namespace nimbrel::app::desktop
