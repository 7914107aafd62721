#pragma once
// The running desktop application as the back end sees it: the shell's registered state,
// the main window, the tray, exit requests, start at login, the URL scheme, notifications
// and events. The desktop program implements the toolkit's part; tests put a fake behind it.
// Every operation may be called from any thread; toolkit work is carried out on the
// toolkit's main thread.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/desktop_services.h"
#include "app/desktop/notifications.h"
#include "app/desktop/desktop_hooks.h"
#include "app/desktop/tray_state.h"
#include "app/shell/shell_event_sink.h"
#include "app/startup/state_construction.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

class DesktopHandle : public desktop::DesktopServices, public ShellEventTarget {
 public:
  DesktopHandle(desktop::DesktopHooks hooks, runtime::asio::any_io_executor executor)
      : hooks_(std::move(hooks)), executor_(std::move(executor)) {}
  ~DesktopHandle() override;

  // The shared asynchronous runtime, where the desktop's tasks run.
  runtime::asio::any_io_executor executor() const { return executor_; }
  const desktop::DesktopHooks& hooks() const { return hooks_; }

  // The state registered with the shell; none before the set-up registered it.
  SharedState state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  // Which link each notification shown through this handle carries, for the tap handler.
  desktop::NotificationLinks& notification_links() { return notification_links_; }

  // Registers the state unless one is already registered; answers whether it was taken.
  bool manage_state(SharedState state) {
    std::lock_guard lock(mutex_);
    if (state_) return false;
    state_ = std::move(state);
    return true;
  }

  // None when the tray icon could not be built.
  std::shared_ptr<desktop::TrayState> tray_state() const {
    std::lock_guard lock(mutex_);
    return tray_;
  }
  void manage_tray(std::shared_ptr<desktop::TrayState> tray) {
    std::lock_guard lock(mutex_);
    tray_ = std::move(tray);
  }

  // Starts the window task, which creates the main window or un-minimises, shows and
  // focuses the one there is; returns at once.
  virtual void show_main_window() = 0;
  // Hides the main window when there is one; failures are ignored.
  virtual void hide_main_window() = 0;
  // Lets the main window's page save what was typed before the program quits; `done` runs
  // once, on any thread, with whether the quit may go on (false: the page kept it, to ask the
  // person). With no window, or a page that does not answer in time, it goes on.
  virtual void settle_main_window(std::function<void(bool may_quit)> done) { done(true); }

  // What the main window's queries answer; each one that fails is none. Where the system
  // cannot tell a minimised window (Wayland), `minimised` reads false.
  struct MainWindowState {
    std::optional<bool> visible;
    std::optional<bool> minimised;
    std::optional<bool> focused;
  };
  // None when there is no main window.
  virtual std::optional<MainWindowState> main_window_state() { return std::nullopt; }

  // Asks the shell to exit with the code; the request passes the run-event handler.
  virtual void exit(int code) = 0;
  // Starts the program anew and ends this process.
  void restart() override = 0;
  // The quit flow (quit.h) for this handle and its state.
  void quit() override;

  // Start at login: whether the platform offers it, and turning it on or off or asking
  // whether it is on; an error is the service's text.
  virtual bool has_start_at_login() const = 0;
  virtual Result<void, std::string> set_start_at_login_enabled(bool enable) = 0;
  virtual Result<bool, std::string> start_at_login_enabled() = 0;

  // The deep-link service: registers a URL scheme with the system, and the links it holds
  // from this start.
  virtual Result<void, std::string> register_url_scheme(std::string_view scheme) = 0;
  virtual Result<std::vector<std::string>, std::string> current_deep_links() = 0;

 private:
  const desktop::DesktopHooks hooks_;
  const runtime::asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  SharedState state_;
  std::shared_ptr<desktop::TrayState> tray_;
  desktop::NotificationLinks notification_links_;
};

}  // namespace nimbrel::app
