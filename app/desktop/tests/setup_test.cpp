// The set-up sequence over a recording handle, with a real state in a temporary folder and
// a runtime of its own (the set-up waits for the state on it).
#include "app/desktop/setup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "app/desktop/tests/desktop_test_support.h"
#include "app/desktop/tests/fake_desktop_handle.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nimbrel::app::desktop {
namespace {

using testing::FakeDesktopHandle;
using testing::FakeTray;

// What the hooks saw. The two lists are guarded by the mutex and the counters are atomic, because
// hooks may run on the runner's threads while the test's own thread reads.
struct Recorded {
  std::mutex mutex;
  std::vector<std::string> links;
  std::vector<std::string> intake;
  std::atomic<int> copies_opened{0};
  std::atomic<int> update_checks{0};
};

// Holds all that a set-up needs and counts what it does. A test first sets its environment, then
// makes the handle and the options, and then calls setup. The hooks and toolkit callbacks capture
// this fixture, so they must not run after it is gone.
class Setup : public ::testing::Test {
 protected:
  // The runner has to be stopped and joined before the members go. Members are destroyed in
  // reverse order, so recorded would go before runner, and a task still running could write to a
  // list that no longer exists.
  void TearDown() override {
    runner.stop();
    runner.join();
  }

  std::shared_ptr<FakeDesktopHandle> make_handle() {
    DesktopHooks hooks;
    hooks.handle_deep_link = [this](SharedState, std::string link) {
      std::lock_guard lock(recorded.mutex);
      recorded.links.push_back(std::move(link));
    };
    hooks.copy_to_intake = [this](SharedState, std::string path) {
      std::lock_guard lock(recorded.mutex);
      recorded.intake.push_back(std::move(path));
    };
    hooks.open_all_copies = [this](SharedState) -> runtime::asio::awaitable<void> {
      // An asio coroutine starts suspended, so this counts when the returned awaitable is awaited
      // and not when the hook is merely called.
      ++recorded.copies_opened;
      co_return;
    };
    hooks.spawn_update_checks = [this](SharedState) { ++recorded.update_checks; };
    return std::make_shared<FakeDesktopHandle>(std::move(hooks), runner.executor());
  }

  SetupOptions options(std::vector<std::string> arguments) {
    SetupOptions made;
    made.arguments = std::move(arguments);
    made.startup.blocking = pool;
    // The environment is read here, when the options are made. A ScopedEnv created after options()
    // would not be in this copy, so the tests set theirs first.
    made.startup.environment = read_process_environment();
    made.toolkit.register_notification_handler = [this] { ++notification_handlers; };
    made.toolkit.start_jump_list = [this] { ++jump_lists; };
    made.toolkit.build_tray = [this]() -> Result<std::shared_ptr<TrayControl>, std::string> {
      // Counted before the error is looked at, so trays_built means attempts and includes those
      // that fail.
      ++trays_built;
      if (tray_error) return fail(*tray_error);
      return std::shared_ptr<TrayControl>(tray);
    };
    return made;
  }

  // Declared first, so it is in place before the other members are made and is put back after they
  // are destroyed.
  nimbrel::testing::ScopedEnv keychain{"NIMBREL_KEYCHAIN", "memory"};
  nimbrel::testing::TempDir temp;
  std::filesystem::path data = temp / "data";
  runtime::IoRunner runner{2};
  std::shared_ptr<runtime::BlockingPool> pool = std::make_shared<runtime::BlockingPool>(2);
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
  std::optional<std::string> tray_error;
  Recorded recorded;
  int notification_handlers = 0;
  int jump_lists = 0;
  int trays_built = 0;
};

// One full start: a link already held by the service, plus a command line with an option, a file
// and a link. The checks cover the state, the log file, the toolkit callbacks, the tray, the
// scheme and the hooks.
TEST_F(Setup, BuildsTheStateThenWiresEverythingInOrder) {
  nimbrel::testing::ScopedEnv app_data("NIMBREL_APP_DATA", data.string());
  auto handle = make_handle();
  handle->held_links = {"nimbrel://calendar"};
  const auto file = temp / "dropped.md";
  std::ofstream(file) << "x";

  auto done = setup(handle, options({"--hidden", file.string(), "nimbrel://today"}));
  ASSERT_TRUE(done) << done.error().message();

  EXPECT_NE(handle->state(), nullptr);
  // The state's pointer back to the handle has to be locked to be used, so it doesn't keep the
  // handle alive. It must lead to this same handle object.
  EXPECT_EQ(handle->state()->desktop.lock().get(), handle.get()) << "the state holds the handle it was built with";
  EXPECT_EQ(handle->state()->data_dir, data);
  EXPECT_TRUE(std::filesystem::is_regular_file(data / "logs" / "nimbrel.log"));
  EXPECT_TRUE(handle->start_at_login_calls.empty());  // NIMBREL_APP_DATA is set
  EXPECT_EQ(notification_handlers, 1);
  EXPECT_EQ(jump_lists, 1);
  EXPECT_EQ(trays_built, 1);
  ASSERT_NE(handle->tray_state(), nullptr);
  // The first call the tray gets is the status text, which shows that set-up already refreshes the
  // tray once and doesn't leave it at its starting text.
  EXPECT_EQ(tray->calls().front(), (FakeTray::Call{"text", "status", "No vault synced on this device"}));
  EXPECT_EQ(handle->schemes, std::vector<std::string>{"nimbrel"});
  {
    std::lock_guard lock(recorded.mutex);
    // The link the service held comes first, then the command line's, in order.
    EXPECT_EQ(recorded.links, (std::vector<std::string>{"nimbrel://calendar", "nimbrel://today"}));
    EXPECT_EQ(recorded.intake, std::vector<std::string>{file.string()});
  }
  // "--hidden" beside a file and a link still shows the window.
  EXPECT_EQ(handle->windows_shown, 1);
  EXPECT_EQ(recorded.update_checks.load(), 1);
}

// Every argument here is an option and one of them is "--hidden", so the window stays hidden. The
// test before has the same option beside a file and a link, and there it is shown.
TEST_F(Setup, StartsHiddenWithOnlyOptions) {
  nimbrel::testing::ScopedEnv app_data("NIMBREL_APP_DATA", data.string());
  auto handle = make_handle();
  ASSERT_TRUE(setup(handle, options({"--hidden", "--verbose"})));
  EXPECT_EQ(handle->windows_shown, 0);
}

TEST_F(Setup, AStateThatCannotBeBuiltStopsItBeforeTheTray) {
  // A data folder below a file cannot be made.
  std::ofstream(temp / "file") << "x";
  nimbrel::testing::ScopedEnv app_data("NIMBREL_APP_DATA", (temp / "file" / "data").string());
  auto handle = make_handle();
  ::testing::internal::CaptureStderr();  // the log file's line
  auto done = setup(handle, options({}));
  ::testing::internal::GetCapturedStderr();
  // The failure comes back as an internal error whose message begins with "io: ". No state is
  // registered, no tray is tried and no window is shown, so a failed start leaves nothing half
  // built on the handle.
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, ErrorCode::internal);
  EXPECT_TRUE(done.error().message().starts_with("io: ")) << done.error().message();
  EXPECT_EQ(handle->state(), nullptr);
  EXPECT_EQ(trays_built, 0);
  EXPECT_EQ(handle->windows_shown, 0);
}

// A tray is optional: build_tray returning an error leaves tray_state() null, and set-up still
// succeeds and shows the window.
TEST_F(Setup, ATrayThatCannotBeBuiltIsLeftOut) {
  nimbrel::testing::ScopedEnv app_data("NIMBREL_APP_DATA", data.string());
  tray_error = "no tray here";
  auto handle = make_handle();
  ASSERT_TRUE(setup(handle, options({})));
  EXPECT_EQ(handle->tray_state(), nullptr);
  EXPECT_TRUE(tray->calls().empty());
  EXPECT_EQ(handle->windows_shown, 1);
}

// Without NIMBREL_APP_DATA the shell's folder holds the data, and start at login is turned
// on once, unless NIMBREL_NO_AUTOSTART is exactly "1" or turning it on fails.
TEST_F(Setup, TurnsStartAtLoginOnOnce) {
  struct Case {
    std::optional<std::string> no_autostart;
    std::optional<std::string> service_error;
    bool called;
    bool recorded;
  };
  int n = 0;
  for (const Case& c : {Case{std::nullopt, std::nullopt, true, true}, Case{"true", std::nullopt, true, true},
                        Case{std::nullopt, "refused", true, false}, Case{"1", std::nullopt, false, false}}) {
    nimbrel::testing::ScopedEnv app_data("NIMBREL_APP_DATA", std::nullopt);
    nimbrel::testing::ScopedEnv no_autostart("NIMBREL_NO_AUTOSTART", c.no_autostart);
    // A new folder for each case, "shell0", "shell1" and so on. With a shared one, the prefs
    // written by the first case would already say the default was applied, and the later cases
    // would not call the service.
    const auto folder = temp / ("shell" + std::to_string(n++));
    auto handle = make_handle();
    handle->start_at_login_error = c.service_error;
    auto made = options({});
    made.shell_data_folder = folder;
    ASSERT_TRUE(setup(handle, std::move(made)));
    EXPECT_EQ(handle->state()->data_dir, folder);
    EXPECT_EQ(handle->start_at_login_calls, c.called ? std::vector<bool>{true} : std::vector<bool>{});
    // The default is recorded only once the service has accepted it. With "refused" the call is
    // made but the flag stays false, so a later start can try again.
    EXPECT_EQ(handle->state()->prefs().autostart_defaulted, c.recorded);
    std::ifstream prefs(folder / "prefs.json");
    const std::string text((std::istreambuf_iterator<char>(prefs)), std::istreambuf_iterator<char>());
    // The saved file is checked as well as the prefs in memory. The search is for exact text,
    // including the single space after the colon, so it also depends on how the JSON is laid out.
    EXPECT_EQ(text.find("\"autostartDefaulted\": true") != std::string::npos, c.recorded) << text;
  }
}

TEST_F(Setup, ALogFileThatCannotBeOpenedIsOneLineOnStandardError) {
  nimbrel::testing::ScopedEnv app_data("NIMBREL_APP_DATA", data.string());
  // Only the log file is made impossible to open; the data folder itself stays usable, so the
  // state can still be built.
  std::filesystem::create_directories(data / "logs" / "nimbrel.log");  // a folder in its place
  auto handle = make_handle();
  ::testing::internal::CaptureStderr();
  // The result is kept in a variable so that the capture is ended before any check can print its
  // own failure to standard error.
  const bool done = setup(handle, options({})).has_value();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(done);
  EXPECT_NE(err.find("nimbrel: no log file in " + data.string() + ": "), std::string::npos) << err;
}

}  // namespace
}  // namespace nimbrel::app::desktop
