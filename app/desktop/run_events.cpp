/*
 * Turns shell events into calls on the desktop handle and its hooks. The registered state decides
 * the outcome: without one, a tap on a notification only shows the window and an exit request
 * passes.
 */
#include "app/desktop/run_events.h"

#include "app/state/app_state.h"
#include "app/desktop/notifications.h"
#include "app/desktop/quit.h"

namespace nimbrel::app::desktop {

void on_notification_event(DesktopHandle& handle, const NotificationEvent& event) {
  if (event.kind != "tap") return;
  std::optional<std::string> link;
  if (event.id) link = handle.notification_links().link_of(*event.id);
  if (link) {
    const SharedState state = handle.state();
    const auto& handle_deep_link = handle.hooks().handle_deep_link;
    if (state && handle_deep_link) handle_deep_link(state, std::move(*link));
  }
  handle.show_main_window();
}

bool on_run_event(const std::shared_ptr<DesktopHandle>& handle, const ExitRequest& request) {
  const SharedState state = handle->state();
  // The quit flow ends with an exit of its own. By then quitting is set, so that request passes
  // here instead of being held back and turned into another quit.
  if (!state || state->quitting.load()) return false;
  if (!request.code) return true;
  if (*request.code == restart_exit_code) return false;
  quit_app(handle, state);
  // The exit is held back now because the program ends later, from the task that the quit flow
  // starts.
  return true;
}

Result<void, ShellError> set_start_at_login(const AppState& state, bool enable) {
  const auto handle = state.desktop.lock();
  if (!handle) return fail(ShellError::unavailable("start at login needs the desktop app"));
  if (!handle->has_start_at_login()) return fail(ShellError::unavailable("start at login is not available here"));
  if (auto done = handle->set_start_at_login_enabled(enable); !done) {
    return fail(ShellError::internal("start at login: " + done.error()));
  }
  return {};
}

}  // namespace nimbrel::app::desktop
