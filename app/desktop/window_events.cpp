#include "app/desktop/window_events.h"

#include <optional>

#include "app/state/app_state.h"
#include "app/desktop/notifications.h"
#include "app/desktop/tray.h"
#include "platform/log/log.h"
#include "platform/runtime/task.h"

namespace nimbrel::app::desktop {
namespace {

void files_dropped(DesktopHandle& handle, const FilesDropped& drop) {
  const SharedState state = handle.state();
  const auto& copy_to_intake = handle.hooks().copy_to_intake;
  if (!state || !copy_to_intake) return;
  for (const auto& path : drop.paths) copy_to_intake(state, path);
}

// Every gain of focus starts a pass of its own; passes may overlap.
void focus_changed(DesktopHandle& handle, const FocusChanged& focus) {
  if (!focus.focused) return;
  SharedState state = handle.state();
  const auto& rescan = handle.hooks().rescan_open_copies;
  if (!state || !rescan) return;
  runtime::spawn_detached(handle.executor(), rescan(std::move(state)));
}

void main_window_destroyed(DesktopHandle& handle) {
  if (const auto& close_sessions = handle.hooks().close_all_signin_sessions) close_sessions();
  const SharedState state = handle.state();
  if (!state) return;
  log::info(desktop_log_target, "window closed; syncing in the background");
  // Events wait for the next front end, which turns delivery on again.
  state->intake.set_not_ready();

  if (!state->quitting.load() && !state->prefs().close_notice_shown) {
    // Failures are dropped: a poisoned lock or a failed write shows the notice again later.
    (void)change_prefs(*state, [](Prefs& prefs) { prefs.close_notice_shown = true; });
    (void)show_notification(*state, std::string(close_notice_title), std::string(close_notice_body), std::nullopt);
  }
  refresh_tray(handle);
}

}  // namespace

void on_window_event(DesktopHandle& handle, std::string_view window_label, const WindowEvent& event) {
  if (const auto* drop = std::get_if<FilesDropped>(&event)) {
    files_dropped(handle, *drop);
  } else if (const auto* focus = std::get_if<FocusChanged>(&event)) {
    focus_changed(handle, *focus);
  } else if (window_label == main_window_label) {
    main_window_destroyed(handle);
  }
}

}  // namespace nimbrel::app::desktop
