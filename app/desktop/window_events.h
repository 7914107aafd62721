#pragma once
// What the application's windows report: files dropped go to intake, a window gaining
// focus rescans the open copies, and the main window's end leaves the program syncing in
// the tray.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/desktop/desktop_handle.h"

namespace nimbrel::app::desktop {

inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view close_notice_title = "Nimbrel is still running";
inline constexpr std::string_view close_notice_body =
    "Nimbrel keeps syncing. Quit is in the menu of its icon in the notification area.";

struct FilesDropped {
  std::vector<std::string> paths;  // in the order of the drop
};
struct FocusChanged {
  bool focused = true;
};
struct WindowDestroyed {};

using WindowEvent = std::variant<FilesDropped, FocusChanged, WindowDestroyed>;

// Called on the shell's main thread for every window. Without a registered state only the
// main window's end does anything: it closes the sign-in sessions.
void on_window_event(DesktopHandle& handle, std::string_view window_label, const WindowEvent& event);

}  // namespace nimbrel::app::desktop
