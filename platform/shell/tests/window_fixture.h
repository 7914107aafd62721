#pragma once
// A window showing the test page (tests/assets/app.js), which answers the events
// "test://fetch", "test://call" and "test://echo" by invoking back, and follows
// "test://go" to another address.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell_tests/test_assets.h"
#include "platform/shell/window.h"

namespace nimbrel::shell::testing {

inline constexpr const char* test_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'";

// Iterates the main loop until done() holds; false when a generous guard ran out first
// (a hang becomes a failure, not a stuck test program).
inline bool run_until(const std::function<bool()>& done) {
  bool expired = false;
  const guint guard = g_timeout_add_seconds(
      30, [](gpointer p) { *static_cast<bool*>(p) = true; return G_SOURCE_REMOVE; }, &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(guard);
  return done();
}

// A click of the pointer's `button` (1 or 3) at x, y of `view`, through GTK's event path as
// the window system's own events come: the engine takes it for the user's.
inline void click_view(GtkWidget* view, int x, int y, guint button = 1) {
  GdkWindow* native = gtk_widget_get_window(view);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(native, &origin_x, &origin_y);
  GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
  motion->motion.window = GDK_WINDOW(g_object_ref(native));
  motion->motion.time = GDK_CURRENT_TIME;
  motion->motion.x = x;
  motion->motion.y = y;
  motion->motion.x_root = origin_x + x;
  motion->motion.y_root = origin_y + y;
  gdk_event_set_device(motion, pointer);
  gtk_main_do_event(motion);
  gdk_event_free(motion);
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(native));
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.x_root = origin_x + x;
    event->button.y_root = origin_y + y;
    event->button.button = button;
    if (type == GDK_BUTTON_RELEASE) event->button.state = button == 3 ? GDK_BUTTON3_MASK : GDK_BUTTON1_MASK;
    gdk_event_set_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

inline bool display_ready() {
  static const bool ready = gtk_init_check(nullptr, nullptr) != FALSE;
  return ready;
}

class WindowFixture : public ::testing::Test {
 protected:
  struct Call {
    std::string name;
    nlohmann::json args;
    Caller caller;
  };
  // Answers calls other than the page's reports; returns whether it took the name.
  std::function<bool(const std::string& name, const nlohmann::json& payload, InvokeReply reply)> answer;
  std::deque<Call> reports;
  std::vector<std::string> refused;  // links the user clicked that the window handed on
  std::vector<std::string> dropped;  // other ways out, refused and handed nowhere
  std::vector<PermissionKind> permissions_asked;
  int destroyed = 0;
  int load_starts = 0;
  bool keep_open = false;
  std::shared_ptr<Window> window;

  void SetUp() override {
    if (!display_ready()) GTEST_SKIP() << "no display: window tests run under xvfb-run -a dbus-run-session";
  }

  void TearDown() override {
    if (window == nullptr) return;
    window->destroy();
    EXPECT_TRUE(run_until([&] { return !window->alive(); }));
  }

  void open(WindowOptions options = {}) {
    if (options.content_security_policy.empty()) options.content_security_policy = test_policy;
    WindowHandlers handlers;
    handlers.invoke = [this](const Caller& caller, const std::string& name, std::string payload, InvokeReply reply) {
      auto json = nlohmann::json::parse(payload);
      if (name == "ready" || name == "fetched" || name == "outcome" || name == "echo") {
        reports.push_back({name, json.at("args"), caller});
        reply.resolve("null");
        return true;
      }
      return answer && answer(name, json, std::move(reply));
    };
    handlers.close_requested = [this] { return keep_open; };
    handlers.destroyed = [this] { ++destroyed; };
    handlers.load_started = [this] { ++load_starts; };
    handlers.navigation_refused = [this](const std::string& uri) { refused.push_back(uri); };
    handlers.navigation_dropped = [this](const std::string& uri) { dropped.push_back(uri); };
    handlers.permission_requested = [this](PermissionKind kind) {
      permissions_asked.push_back(kind);
      return PermissionAnswer::deny;
    };
    window = Window::create(test_assets(), std::move(options), std::move(handlers));
    window->show();
    ASSERT_EQ(next("ready"), nlohmann::json::object());
  }

  // The page's next report, which must be called name.
  Call next_call(const std::string& name) {
    if (!run_until([&] { return !reports.empty(); })) {
      ADD_FAILURE() << "no report " << name << " from the page";
      return {};
    }
    Call call = std::move(reports.front());
    reports.pop_front();
    EXPECT_EQ(call.name, name);
    return call;
  }
  nlohmann::json next(const std::string& name) { return next_call(name).args; }

  nlohmann::json fetch(const std::string& path) {
    window->emit("test://fetch", nlohmann::json{{"path", path}}.dump());
    return next("fetched");
  }

  // The outcome of the page calling invoke(name, payload).
  nlohmann::json call(const std::string& name, const nlohmann::json& payload) {
    window->emit("test://call", nlohmann::json{{"name", name}, {"payload", payload}}.dump());
    return next("outcome");
  }
};

}  // namespace nimbrel::shell::testing
