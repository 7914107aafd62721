/*
 * Stands in for the tray and the shell so that tests can see what was asked of them. Calls are
 * appended to lists or counted under a mutex, as tests may call from several threads. A test makes
 * an operation fail by setting its error text beforehand; otherwise the operation succeeds without
 * touching the system. The handle's records are public fields read without the lock, whereas the
 * tray gives out copies.
 */
#pragma once
// A desktop handle without a toolkit: it records what the back end asks of the shell.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/desktop_handle.h"

namespace nimbrel::app::desktop::testing {

class FakeTray final : public TrayControl {
 public:
  struct Call {
    std::string op;  // "text", "enabled", "tooltip"
    std::string id;
    std::string value;
    // Memberwise equality lets a test compare a whole recorded sequence with an expected one.
    friend bool operator==(const Call&, const Call&) = default;
  };

  void set_item_text(std::string_view id, std::string text) override { record({"text", std::string(id), text}); }
  void set_item_enabled(std::string_view id, bool enabled) override {
    record({"enabled", std::string(id), enabled ? "true" : "false"});
  }
  void set_tooltip(std::string text) override { record({"tooltip", "", text}); }

  // Returns a copy made under the lock, so the caller can inspect it while further calls are
  // recorded.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  void record(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Mutable because calls() is const and still has to lock.
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

class FakeDesktopHandle final : public DesktopHandle {
 public:
  struct Notification {
    std::int32_t id;
    std::string title;
    std::string body;
  };

  FakeDesktopHandle(DesktopHooks hooks, runtime::asio::any_io_executor executor)
      : DesktopHandle(std::move(hooks), std::move(executor)) {}

  // DesktopServices
  std::string version() const override { return version_text; }
  std::optional<std::string> scheme_error() const override { return scheme_failure; }
  Result<void, std::string> open(const std::string& target) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure is considered, so a target that could not be opened is listed
    // too.
    opened.push_back(target);
    if (open_failure) return fail(*open_failure);
    return {};
  }
  Result<void, std::string> show_notification(std::int32_t id, const std::string& title,
                                              const std::string& body) override {
    std::lock_guard lock(mutex_);
    // Here the failure comes first: a notification that is refused is not listed, unlike a failed
    // open.
    if (notification_error) return fail(*notification_error);
    notifications.push_back({id, title, body});
    return {};
  }
  // ShellEventTarget
  Result<void, std::string> deliver(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(name), std::string(payload));
    return {};
  }

  void show_main_window() override {
    std::lock_guard lock(mutex_);
    ++windows_shown;
  }
  void hide_main_window() override {
    std::lock_guard lock(mutex_);
    ++windows_hidden;
  }
  void settle_main_window(std::function<void(bool may_quit)> done) override {
    std::function<void(std::function<void(bool)>)> ask;
    {
      std::lock_guard lock(mutex_);
      // The callback is copied out so that it runs without the lock. It may call done at once, and
      // done can come back into this handle, for example through hide_main_window; locking the
      // same mutex again on this thread would deadlock.
      ask = page;
    }
    if (ask) ask(std::move(done));
    else done(true);
  }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    // Only notes the code and returns, so the test process goes on and can count the exits.
    exits.push_back(code);
  }
  void restart() override {
    std::lock_guard lock(mutex_);
    ++restarts;
  }

  std::optional<MainWindowState> main_window_state() override {
    std::lock_guard lock(mutex_);
    return main_window;
  }

  bool has_start_at_login() const override { return start_at_login_available; }
  Result<void, std::string> set_start_at_login_enabled(bool enable) override {
    std::lock_guard lock(mutex_);
    // The request is recorded even when it fails, but start_at_login_on then keeps its earlier
    // value.
    start_at_login_calls.push_back(enable);
    if (start_at_login_error) return fail(*start_at_login_error);
    start_at_login_on = enable;
    return {};
  }
  Result<bool, std::string> start_at_login_enabled() override {
    std::lock_guard lock(mutex_);
    // The same error text fails both reading and changing the setting.
    if (start_at_login_error) return fail(*start_at_login_error);
    return start_at_login_on;
  }

  Result<void, std::string> register_url_scheme(std::string_view scheme) override {
    std::lock_guard lock(mutex_);
    // The scheme is listed whether or not the registration then fails.
    schemes.emplace_back(scheme);
    if (scheme_registration_error) return fail(*scheme_registration_error);
    return {};
  }
  Result<std::vector<std::string>, std::string> current_deep_links() override {
    std::lock_guard lock(mutex_);
    if (deep_links_error) return fail(*deep_links_error);
    // Gives a copy and leaves the list as it is, so a second call answers the same links again.
    return held_links;
  }

  // Read after the calls under test have finished; set before they start.
  std::string version_text = "0.0.0-test";
  std::optional<std::string> scheme_failure;
  std::optional<std::string> open_failure;
  int windows_shown = 0;
  int windows_hidden = 0;
  // The main window's page, asked before a quit; none: no window, and the quit goes on.
  std::function<void(std::function<void(bool)>)> page;
  int restarts = 0;
  std::vector<int> exits;
  std::vector<std::string> opened;
  std::vector<Notification> notifications;
  std::vector<std::pair<std::string, std::string>> events;
  std::optional<std::string> notification_error;
  // Read by has_start_at_login without the lock, so it must not change while calls are running.
  bool start_at_login_available = true;
  bool start_at_login_on = false;
  std::vector<bool> start_at_login_calls;
  std::optional<std::string> start_at_login_error;
  std::vector<std::string> schemes;
  std::optional<std::string> scheme_registration_error;
  std::vector<std::string> held_links;
  std::optional<std::string> deep_links_error;
  std::optional<MainWindowState> main_window;  // none: no main window

 private:
  // Not mutable, so the const methods cannot lock it; they read their fields directly.
  std::mutex mutex_;
};

}  // namespace nimbrel::app::desktop::testing
