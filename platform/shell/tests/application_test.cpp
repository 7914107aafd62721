#include "platform/shell/application.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "platform/shell/tests/window_fixture.h"
#include "testing/temp_dir.h"

namespace nimbrel::shell {
namespace {

std::string own_program() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
}

// A second start (this test program again, see main.cpp) with the same application id
// hands its arguments and working folder to this one and ends with status 0.
TEST(SingleInstance, SecondStartForwardsItsCommandLine) {
  if (!testing::display_ready() || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "needs a display and a session bus: run under xvfb-run -a dbus-run-session";
  }
  const std::string id = "app.nimbrel.ShellTest.p" + std::to_string(::getpid());
  const std::string program = own_program();
  nimbrel::testing::TempDir folder;

  std::vector<std::string> forwarded;
  std::string forwarded_folder;
  int ready_calls = 0;
  int child_status = -1;
  bool timed_out = false;
  std::unique_ptr<Application> app;
  // Outlive the loop, so the callbacks may point at them.
  std::pair<int*, std::unique_ptr<Application>*> exit_watch(&child_status, &app);
  std::pair<bool*, std::unique_ptr<Application>*> guard_state(&timed_out, &app);

  ApplicationHandlers handlers;
  handlers.ready = [&] {
    ++ready_calls;
    std::vector<std::string> args = {program, "--second-instance", id, "nimbrel://open?note=a%20b", "", "--hidden"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    const std::string cwd = folder.path().string();
    if (!g_spawn_async(cwd.c_str(), argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                       &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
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
  g_source_remove(guard);

  EXPECT_EQ(ready_calls, 1);
  EXPECT_EQ(child_status, 0);
  EXPECT_EQ(forwarded, (std::vector<std::string>{program, "nimbrel://open?note=a%20b", "", "--hidden"}));
  EXPECT_EQ(std::filesystem::path(forwarded_folder), std::filesystem::canonical(folder.path()));
}

}  // namespace
}  // namespace nimbrel::shell
