#pragma once
// The device's sync status in one short line, for the tray's tooltip and first menu item.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/desktop_hooks.h"
#include "app/startup/state_construction.h"
#include "platform/json/record.h"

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
// without an end, shown in local time); no copy; a copy syncing; a copy offline; conflicts;
// something waiting; changes a view-only copy holds here; synced. Files that do not sync are
// added to the last three, and take the place of synced.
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

inline constexpr std::array<std::string_view, 7> sync_summaries{"syncing", "attention", "paused", "none",
                                                                "offline", "waiting",   "synced"};

// The answer of the background commands.
struct BackgroundState {
  std::string label;
  bool paused = false;
  std::optional<std::string> paused_until;
  bool start_at_login = false;
  bool start_at_login_available = false;
  std::string summary;
  std::uint64_t waiting = 0;
};
constexpr auto json_record(json::tag_t<BackgroundState>) {
  return json::record(
      "BackgroundState", json::required("label", &BackgroundState::label).describe("The sync status line, as the tray shows it"),
      json::required("paused", &BackgroundState::paused).describe("Whether background sync is paused"),
      json::optional("pausedUntil", &BackgroundState::paused_until)
          .describe("When the pause ends (RFC 3339, UTC, whole seconds); absent unless paused with an end"),
      json::required("startAtLogin", &BackgroundState::start_at_login)
          .describe("Whether the application starts at login"),
      json::required("startAtLoginAvailable", &BackgroundState::start_at_login_available)
          .describe("Whether start at login can be set here; false in a headless run"),
      json::required("summary", &BackgroundState::summary)
          .one_of(sync_summaries)
          .describe("The status in one word"),
      json::required("waiting", &BackgroundState::waiting)
          .describe("Changes waiting to sync, summed over the open copies"));
}
BackgroundState background_state(AppState& state, const std::vector<CopySyncSnapshot>& snapshots,
                                 StartAtLogin start_at_login);

}  // namespace nimbrel::app::desktop
