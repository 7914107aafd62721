#pragma once
// The device's sync status in one short line, for the tray's tooltip and first menu item.
#include <cstdint>
#include <string>
#include <vector>

#include "app/desktop/desktop_hooks.h"
#include "app/state_construction.h"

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

}  // namespace nimbrel::app::desktop
