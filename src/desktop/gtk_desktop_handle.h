#pragma once
// The desktop handle over GTK: the main window with the front end, notifications, the
// desktop entries that stand for the URL scheme, the quick tasks and start at login, and
// the exit requests that end the GTK application.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/desktop_handle.h"
#include "app/shell/desktop_entry.h"
#include "platform/shell/asset_set.h"
#include "platform/shell/window.h"

namespace nimbrel::program {

class GtkDesktopHandle final : public app::DesktopHandle, public std::enable_shared_from_this<GtkDesktopHandle> {
 public:
  struct Options {
    shell::AssetSet assets;
    // The configured policy; responses carry it with the scripts' hashes added.
    std::string content_security_policy;
    // The program's own command line, its path first.
    std::vector<std::string> command_line;
    // The program that desktop entries start.
    std::string executable;
    // Ends the GTK application; runs on the main thread.
    std::function<void()> quit;
    // Where desktop and autostart entries go, from the process environment.
    app::DesktopEnv desktop_env;
    // NIMBREL_FIXTURE: a test page shown in place of the app.
    std::optional<std::string> fixture;
  };

  GtkDesktopHandle(app::desktop::DesktopHooks hooks, runtime::asio::any_io_executor executor, Options options);

  // The exit code the application ends with: the last one let through.
  int exit_code() const { return exit_code_.load(); }

  // DesktopServices
  std::string version() const override;
  std::optional<std::string> scheme_error() const override;
  Result<void, std::string> open(const std::string& target) override;
  Result<void, std::string> show_notification(std::int32_t id, const std::string& title,
                                              const std::string& body) override;
  // ShellEventTarget
  Result<void, std::string> deliver(std::string_view name, std::string_view payload) override;

  void show_main_window() override;
  void hide_main_window() override;
  void settle_main_window(std::function<void(bool may_quit)> done) override;
  std::optional<MainWindowState> main_window_state() override;
  void exit(int code) override;
  void restart() override;
  void pick_folder(std::function<void(std::optional<std::string>)> done) override;
  void follow_theme(std::string_view theme) override;
  bool has_start_at_login() const override;
  Result<void, std::string> set_start_at_login_enabled(bool enable) override;
  Result<bool, std::string> start_at_login_enabled() override;
  Result<void, std::string> register_url_scheme(std::string_view scheme) override;
  Result<std::vector<std::string>, std::string> current_deep_links() override;

  // Main thread: a second start's command line (its program path first) and working folder.
  void forwarded_start(std::vector<std::string> arguments, std::string working_folder);

  // The window that is open, if any.
  std::shared_ptr<shell::Window> main_window() const;

 private:
  Result<app::DesktopDirs, std::string> desktop_dirs() const;
  void create_main_window();  // main thread
  // A link the window refused to follow: to the system's handler, if open_external allows it.
  void open_elsewhere(const std::string& uri);
  // Main thread only.
  void apply_theme(std::string_view theme);

  Options options_;
  std::atomic<int> exit_code_{0};
  mutable std::mutex mutex_;
  std::shared_ptr<shell::Window> window_;
  std::optional<std::string> scheme_error_;
};

}  // namespace nimbrel::program
