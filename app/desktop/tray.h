#pragma once
// The tray icon's menu, its refresh from the sync status, and its two handlers: menu
// choices and clicks on the icon.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/desktop_handle.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::desktop {

inline constexpr std::string_view desktop_log_target = "nimbrel_lib::desktop";

inline constexpr std::string_view tray_icon_id = "nimbrel";
inline constexpr std::string_view tray_initial_tooltip = "Nimbrel";
inline constexpr auto tray_refresh_period = std::chrono::seconds(2);

// One line of the tray menu. A separator has no id or text; a submenu holds its items.
struct TrayMenuEntry {
  enum class Kind { item, separator, submenu };
  Kind kind = Kind::item;
  std::string_view id;
  std::string_view text;
  bool enabled = true;  // as built; the refresh changes only sync_now, pause and resume
  std::vector<TrayMenuEntry> items;
};

// The menu in display order, as it is built before the first refresh.
std::vector<TrayMenuEntry> tray_menu_entries();

// "{status}|{paused}|{quitting}" with the flags as "true" or "false".
std::string tray_key(std::string_view status, bool paused, bool quitting);

// Shows the current status on the icon and sets which sync items can be chosen. Does
// nothing without a tray or a registered state, or when the status is the one shown last.
void refresh_tray(DesktopHandle& handle);

// Forever: sleep one period, then refresh. Ends only when its task is cancelled.
runtime::asio::awaitable<void> tray_refresh_loop(std::shared_ptr<DesktopHandle> handle,
                                                 std::chrono::steady_clock::duration period = tray_refresh_period);

// A menu choice by item id (exact text). Nothing at all before a state is registered;
// otherwise the choice's action, then a refresh.
void on_tray_menu_event(const std::shared_ptr<DesktopHandle>& handle, std::string_view id);

// What happened on the icon itself.
struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class ButtonState { up, down };
  Kind kind = Kind::click;
  Button button = Button::left;
  ButtonState button_state = ButtonState::up;
};

// A single left click, reported on release, brings the main window up; nothing else does.
void on_tray_icon_event(DesktopHandle& handle, const TrayIconEvent& event);

}  // namespace nimbrel::app::desktop
