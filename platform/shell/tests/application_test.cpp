/*
 * Checks how a program start behaves when its application id is already taken on the session bus.
 * One test spawns this same program as a second start and looks at what it forwards; the other
 * sets up a bus client that holds the name but never replies. Both drive a real Application
 * through run(), which has to be ended by quit() from a callback, and both skip without a display
 * or a session bus.
 */
#include "platform/shell/application.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/shell/tests/window_fixture.h"
#include "testing/temp_dir.h"

namespace nimbrel::shell {
namespace {

std::string own_program() {
  char self[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length. A
  // failure gives an empty string.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
}

// A second start (this test program again, see main.cpp) with the same application id
// hands its arguments and working folder to this one and ends with status 0.
TEST(SingleInstance, SecondStartForwardsItsCommandLine) {
  if (!testing::display_ready() || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "needs a display and a session bus: run under xvfb-run -a dbus-run-session";
  }
  // The process id keeps test runs that share a bus from meeting under one name.
  const std::string id = "app.nimbrel.ShellTest.p" + std::to_string(::getpid());
  const std::string program = own_program();
  nimbrel::testing::TempDir folder;

  std::vector<std::string> forwarded;
  std::string forwarded_folder;
  int ready_calls = 0;
  // Starts as neither outcome, so a child that never ran or never ended cannot pass for success.
  int child_status = -1;
  bool timed_out = false;
  // Declared ahead of the handlers, which capture it by reference, and filled before run() starts.
  std::unique_ptr<Application> app;
  // Outlive the loop, so the callbacks may point at them.
  std::pair<int*, std::unique_ptr<Application>*> exit_watch(&child_status, &app);
  std::pair<bool*, std::unique_ptr<Application>*> guard_state(&timed_out, &app);

  ApplicationHandlers handlers;
  handlers.ready = [&] {
    ++ready_calls;
    // The child's main() takes off the switch and the id, then runs with the program name and the
    // last three. The escaped space and the empty argument are there to show that forwarding
    // alters neither.
    std::vector<std::string> args = {program, "--second-instance", id, "nimbrel://open?note=a%20b", "", "--hidden"};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn
    // returns.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    const std::string cwd = folder.path().string();
    // DO_NOT_REAP_CHILD leaves the exit status for the child watch below; without it GLib reaps
    // the child itself. The working folder is set for the child alone, so it differs from this
    // process's own.
    if (!g_spawn_async(cwd.c_str(), argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                       &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      // Without a child no watch would end the loop, so it is ended here rather than by the
      // timeout.
      app->quit();
      return;
    }
    g_child_watch_add(
        pid,
        [](GPid child, gint status, gpointer data) {
          auto* self = static_cast<std::pair<int*, std::unique_ptr<Application>*>*>(data);
          *self->first = g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
          g_spawn_close_pid(child);
          (*self->second)->quit();
        },
        &exit_watch);
  };
  handlers.second_instance = [&](std::vector<std::string> arguments, std::string working_folder) {
    forwarded = std::move(arguments);
    forwarded_folder = std::move(working_folder);
  };
  app = std::make_unique<Application>(id, std::move(handlers));
  // Turns a child that hangs into a failed test after 30 seconds instead of an endless run.
  const guint guard = g_timeout_add_seconds(
      30,
      [](gpointer data) {
        auto* self = static_cast<std::pair<bool*, std::unique_ptr<Application>*>*>(data);
        *self->first = true;
        (*self->second)->quit();
        return G_SOURCE_REMOVE;
      },
      &guard_state);

  char name[] = "shell-test";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(app->run(1, argv), 0);
  ASSERT_FALSE(timed_out);
  // Reached only while the timeout is still pending: once fired, it has removed itself and the
  // assertion above has left the test.
  g_source_remove(guard);

  EXPECT_EQ(ready_calls, 1);
  EXPECT_EQ(child_status, 0);
  EXPECT_EQ(forwarded, (std::vector<std::string>{program, "nimbrel://open?note=a%20b", "", "--hidden"}));
  // The temporary folder's path may lead through a link, so its resolved form is compared.
  EXPECT_EQ(std::filesystem::path(forwarded_folder), std::filesystem::canonical(folder.path()));
}

// A first instance that never answers: it holds the application's name on the bus and, asked
// for its actions as a second start asks, leaves the bus without a reply, as a program that is
// ending or stuck does. The bus then answers the asker with NoReply.
class SilentFirstInstance {
 public:
  // Blocks until the serving thread reports whether it holds the name, so no start can run ahead
  // of it.
  explicit SilentFirstInstance(const std::string& id) {
    std::promise<bool> owned;
    auto started = owned.get_future();
    thread_ = std::thread([this, id, owned = std::move(owned)]() mutable { serve(id, owned); });
    holds_name_ = started.get();
  }
  ~SilentFirstInstance() {
    // A null loop means the name was not obtained: serve() then returns by itself and only the
    // join is left.
    if (loop_ != nullptr) {
      GMainLoop* loop = loop_;
      g_main_context_invoke(context_, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop);
    }
    thread_.join();
  }
  bool holds_name() const { return holds_name_; }
  bool was_asked() const { return asked_.load(); }

 private:
  void serve(const std::string& id, std::promise<bool>& owned) {
    context_ = g_main_context_new();
    // GDBus calls an object's methods in the context that was the thread's default at
    // registration, so this has to come before registering.
    g_main_context_push_thread_default(context_);
    // A private connection, not the process's shared one: closing it later must not cut off the
    // Application under test in the same process.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GVariant* got = bus == nullptr ? nullptr
                                   : g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                                 "org.freedesktop.DBus", "RequestName",
                                                                 g_variant_new("(su)", id.c_str(), 4u), nullptr,
                                                                 G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 answer = 0;
    if (got != nullptr) {
      g_variant_get(got, "(u)", &answer);
      g_variant_unref(got);
    }
    // Follows GApplication's rule for object paths: "app.nimbrel.ShellTest.silent42" becomes
    // "/app/nimbrel/ShellTest/silent42".
    std::string path = "/" + id;
    for (char& c : path) c = c == '.' ? '/' : c;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.gtk.Actions'><method name='DescribeAll'>"
        "<arg type='a{s(bgav)}' direction='out'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer self) {
          // Set before the connection closes, so the flag is already visible when the asker learns
          // that no reply will come. It is atomic because the test's thread reads it.
          static_cast<SilentFirstInstance*>(self)->asked_.store(true);
          g_object_unref(invocation);  // never answered
          // Leaving the bus also gives up the name, which lets the waiting start take it.
          g_dbus_connection_close_sync(connection, nullptr, nullptr);
        },
        nullptr, nullptr, {}};
    // With no bus or a failed call the answer is still 0, so registration is never tried on a null
    // connection.
    const bool holds = answer == 1 && g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[0], &vtable,
                                                                         this, nullptr, nullptr) != 0;
    g_dbus_node_info_unref(node);
    // Must come before set_value: the destructor reads loop_ from another thread, and the promise
    // is what orders the two.
    if (holds) loop_ = g_main_loop_new(context_, FALSE);
    owned.set_value(holds);
    if (loop_ != nullptr) g_main_loop_run(loop_);
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (bus != nullptr) g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool holds_name_ = false;
  std::atomic<bool> asked_{false};
};

// A start that finds a first instance which never answers it waits for the bus and becomes
// the first instance itself once the other has gone, rather than ending.
TEST(SingleInstance, AStartOutwaitsAFirstInstanceThatNeverAnswers) {
  if (!testing::display_ready() || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "needs a display and a session bus: run under xvfb-run -a dbus-run-session";
  }
  const std::string id = "app.nimbrel.ShellTest.silent" + std::to_string(::getpid());
  SilentFirstInstance silent(id);
  // Without the name held, the start below would find nobody to wait for.
  ASSERT_TRUE(silent.holds_name());

  int ready_calls = 0;
  std::unique_ptr<Application> app;
  ApplicationHandlers handlers;
  handlers.ready = [&] {
    ++ready_calls;
    app->quit();
  };
  app = std::make_unique<Application>(id, std::move(handlers));
  char name[] = "shell-test";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(app->run(1, argv), 0);
  // Shows that the start did meet the silent instance and did not simply find the name free.
  EXPECT_TRUE(silent.was_asked());
  EXPECT_EQ(ready_calls, 1);
}

}  // namespace
}  // namespace nimbrel::shell
