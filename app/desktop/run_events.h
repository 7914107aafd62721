#pragma once
// The shell's own events: taps on the application's notifications, exit requests, and
// turning start at login on or off.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/desktop/desktop_handle.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"

namespace nimbrel::app::desktop {

// An event of the notification service; only the kind "tap" is acted on.
struct NotificationEvent {
  std::string kind;
  std::optional<std::int32_t> id;  // the notification it concerns, when the event says
};

// A tap opens the link its notification carried (when the state is registered) and brings
// the main window up, with or without a link.
void on_notification_event(DesktopHandle& handle, const NotificationEvent& event);

// The code with which the shell restarts the program.
inline constexpr std::int32_t restart_exit_code = 2147483647;

// The shell wants to exit: without a code because the last window closed, with one because
// something asked for it.
struct ExitRequest {
  std::optional<std::int32_t> code;
};

// Answers whether the exit is to be prevented. While quitting (or before a state is
// registered) every exit passes, as does the restart; the last window closing keeps the
// program in the tray; any other code is turned into the quit flow.
bool on_run_event(const std::shared_ptr<DesktopHandle>& handle, const ExitRequest& request);

// Turns starting at log-in on or off through the state's desktop handle. Records nothing
// in the settings.
Result<void, ShellError> set_start_at_login(const AppState& state, bool enable);

}  // namespace nimbrel::app::desktop
