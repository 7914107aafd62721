/*
 * Builds the tray menu, keeps it in step with the sync status, and carries out menu choices and
 * clicks on the icon. The periodic loop and the menu handler share one refresh, which touches the
 * tray control only when the status key has changed. The item ids tie the parts together: an id
 * changed in the menu must also change in the refresh and in the handler.
 */
#include "app/desktop/tray.h"

#include <optional>

#include "app/state/app_state.h"
#include "app/desktop/quit.h"
#include "app/desktop/tray_status.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::app::desktop {

std::vector<TrayMenuEntry> tray_menu_entries() {
  using Kind = TrayMenuEntry::Kind;
  return {
      {Kind::item, "status", "Starting\u2026", false, {}},
      {Kind::separator, "", "", true, {}},
      {Kind::item, "open", "Open Nimbrel", true, {}},
      {Kind::item, "sync_now", "Sync now", true, {}},
      {Kind::submenu,
       "pause",
       "Pause sync",
       true,
       {{Kind::item, "pause_hour", "For 1 hour", true, {}}, {Kind::item, "pause_forever", "Until I resume", true, {}}}},
      {Kind::item, "resume", "Resume sync", false, {}},
      {Kind::separator, "", "", true, {}},
      {Kind::item, "quit", "Quit Nimbrel", true, {}},
  };
}

// The flags are needed beside the text: "Paused: needs you" reads the same whether or not sync is
// paused, yet the resume item must switch when "Paused: needs you|false|false" becomes "Paused:
// needs you|true|false".
std::string tray_key(std::string_view status, bool paused, bool quitting) {
  auto flag = [](bool value) { return value ? "true" : "false"; };
  std::string key(status);
  key += '|';
  key += flag(paused);
  key += '|';
  key += flag(quitting);
  return key;
}

void refresh_tray(DesktopHandle& handle) {
  const auto tray = handle.tray_state();
  const SharedState state = handle.state();
  if (!tray || !state) return;

  const TrayStatus status = tray_status_text(*state, sync_snapshots(handle.hooks(), state));
  const bool paused = state->pause.paused.get();
  const bool quitting = state->quitting.load();
  std::string key = tray_key(status.text, paused, quitting);
  {
    // With the lock poisoned nothing is compared: the update is applied every time.
    if (auto last = tray->last_key.lock()) {
      if (**last == key) return;
      **last = std::move(key);
    }
  }

  // The key's lock is released by now. A control call may wait for the main thread, which can
  // itself be in a refresh wanting that lock, so holding it here could deadlock.
  TrayControl& control = *tray->control;
  control.set_item_text("status", status.text);
  control.set_tooltip("Nimbrel: " + status.text);
  control.set_item_enabled("sync_now", !paused && !quitting);
  control.set_item_enabled("pause", !paused && !quitting);
  control.set_item_enabled("resume", paused && !quitting);
}

// The handle is taken by value so that the coroutine keeps it alive across each sleep. The first
// refresh comes one period after the start.
runtime::asio::awaitable<void> tray_refresh_loop(std::shared_ptr<DesktopHandle> handle,
                                                 std::chrono::steady_clock::duration period) {
  for (;;) {
    auto slept = co_await runtime::sleep_for(period);
    if (!slept) co_return;
    refresh_tray(*handle);
  }
}

void on_tray_menu_event(const std::shared_ptr<DesktopHandle>& handle, std::string_view id) {
  const SharedState state = handle->state();
  if (!state) return;
  const DesktopHooks& hooks = handle->hooks();

  // Failures of the sync actions are dropped: the refresh below shows where things stand.
  if (id == "open") {
    handle->show_main_window();
  } else if (id == "quit") {
    quit_app(handle, state);
  } else if (id == "resume") {
    if (hooks.resume_sync) (void)hooks.resume_sync(state);
  } else if (id == "sync_now") {
    // Checked again here because the item's enabled state is only as fresh as the last refresh.
    if (!state->pause.paused.get() && hooks.wake_copies) hooks.wake_copies(state);
  } else if (id == "pause_hour") {
    if (hooks.pause_sync) (void)hooks.pause_sync(state, 60);
  } else if (id == "pause_forever") {
    if (hooks.pause_sync) (void)hooks.pause_sync(state, std::nullopt);
  }
  refresh_tray(*handle);
}

void on_tray_icon_event(DesktopHandle& handle, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::click && event.button == TrayIconEvent::Button::left &&
      event.button_state == TrayIconEvent::ButtonState::up) {
    handle.show_main_window();
  }
}

}  // namespace nimbrel::app::desktop
