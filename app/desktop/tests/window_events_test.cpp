/*
 * Drives on_window_event with drops, focus changes and window closes, and checks what reaches the
 * recording hooks, the fixture's tray, the notifications and the preferences file. The close tests
 * follow the one-time notice through its due, not due and cannot-be-kept cases. The focus test
 * also has to run the fixture's runtime, because a rescan is spawned there and not run inside the
 * event call.
 */
#include "app/desktop/window_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings/data_paths.h"
#include "app/desktop/tests/desktop_test_support.h"

namespace nimbrel::app::desktop {
namespace {

using testing::DesktopFixture;

// Hooks that count the sign-in closes and record intake copies and rescan passes.
struct Recorder {
  int sessions_closed = 0;
  std::vector<std::string> intake;
  int rescans = 0;

  // The hooks hold a pointer to this recorder, so it must stay in place for as long as a handle
  // may call them.
  DesktopHooks hooks() {
    DesktopHooks hooks;
    hooks.close_all_signin_sessions = [this] { ++sessions_closed; };
    hooks.copy_to_intake = [this](SharedState, std::string path) { intake.push_back(std::move(path)); };
    // The coroutine reaches the counter through the lambda's own capture, so the handle that holds
    // the hook must live until the pass has run.
    hooks.rescan_open_copies = [this](SharedState) -> runtime::asio::awaitable<void> {
      ++rescans;
      co_return;
    };
    return hooks;
  }
};

// With exceptions off, text that is not JSON gives a discarded value here instead of a throw.
nlohmann::json prefs_file(const AppState& state) {
  return nlohmann::json::parse(app::testing::read_file(prefs_path(state.data_dir)), nullptr, false);
}

TEST(MainWindowClosed, NoticeOnceThenQuietly) {
  testing::LogCapture log;
  DesktopFixture fixture;
  Recorder recorder;
  auto handle = fixture.desktop_handle(recorder.hooks());
  // Delivery is turned on first, so that finding it off after the close proves the close did it.
  fixture.state->intake.set_ready();

  on_window_event(*handle, "main", WindowDestroyed{});
  EXPECT_EQ(recorder.sessions_closed, 1);
  EXPECT_FALSE(fixture.state->intake.ready()) << "events wait for the next front end";
  ASSERT_EQ(handle->notifications.size(), 1u);
  EXPECT_EQ(handle->notifications[0].title, "Nimbrel is still running");
  EXPECT_EQ(handle->notifications[0].body,
            "Nimbrel keeps syncing. Quit is in the menu of its icon in the notification area.");
  EXPECT_TRUE(fixture.state->prefs().close_notice_shown);
  EXPECT_EQ(prefs_file(*fixture.state).value("closeNoticeShown", false), true);
  // One full refresh makes five calls: the status text, the tooltip, and the enabled flags of
  // sync_now, pause and resume.
  EXPECT_EQ(fixture.tray->calls().size(), 5u) << "tray refreshed";

  // The flag set by the first close holds back the notice, but the sign-in sessions are closed
  // again.
  on_window_event(*handle, "main", WindowDestroyed{});
  EXPECT_EQ(recorder.sessions_closed, 2);
  EXPECT_EQ(handle->notifications.size(), 1u) << "the notice is shown once";
  if (log.ok()) {
    EXPECT_EQ(log.count({"\"INFO\"", "window closed; syncing in the background", "nimbrel_lib::desktop"}), 2);
  }
}

TEST(MainWindowClosed, WhenNoNoticeIsDue) {
  struct Case {
    const char* name;
    std::string label;
    bool registered;
    bool quitting;
    bool notice_shown_before;
    int sessions_closed;
    // Also stands for intake being turned off: both steps lie behind the same label and state
    // checks, so the loop expects ready() to be the opposite of this.
    bool tray_refreshed;
  };
  // The last row still closes sessions because that hook runs before the state is looked up; the
  // row for "settings" closes none because its label is not the main window's.
  const std::vector<Case> cases = {
      {"while quitting", "main", true, true, false, 1, true},
      {"notice shown in an earlier run", "main", true, false, true, 1, true},
      {"another window", "settings", true, false, false, 0, false},
      {"before the state is registered", "main", false, false, false, 1, false},
  };
  for (const auto& c : cases) {
    DesktopFixture fixture;
    Prefs prefs;
    prefs.close_notice_shown = c.notice_shown_before;
    Recorder recorder;
    auto handle = fixture.desktop_handle(recorder.hooks(), prefs, c.registered);
    fixture.state->quitting = c.quitting;
    fixture.state->intake.set_ready();
    on_window_event(*handle, c.label, WindowDestroyed{});
    EXPECT_EQ(recorder.sessions_closed, c.sessions_closed) << c.name;
    EXPECT_TRUE(handle->notifications.empty()) << c.name;
    EXPECT_EQ(!fixture.tray->calls().empty(), c.tray_refreshed) << c.name;
    EXPECT_EQ(fixture.state->intake.ready(), !c.tray_refreshed) << c.name;
    // The flag of the earlier run is given to the fixture in memory, so a file here could only
    // come from a write made by the close.
    EXPECT_FALSE(std::filesystem::exists(prefs_path(fixture.state->data_dir))) << c.name;
  }
}

TEST(MainWindowClosed, SettingsThatCannotBeKeptShowTheNoticeAgain) {
  // A poisoned lock changes nothing; a failed write keeps the flag for this run only.
  for (const bool poisoned : {true, false}) {
    DesktopFixture fixture;
    auto handle = fixture.desktop_handle();
    if (poisoned) {
      app::testing::poison(fixture.state->prefs_lock);
    } else {
      // A directory that is not empty stands where the file belongs, so it can be neither opened
      // for writing nor replaced by a rename.
      std::filesystem::create_directories(prefs_path(fixture.state->data_dir) / "in-the-way");
    }
    on_window_event(*handle, "main", WindowDestroyed{});
    on_window_event(*handle, "main", WindowDestroyed{});
    // The first close shows the notice either way. The second finds the flag still false after the
    // poisoned lock, giving 2, and true in memory after the failed write, giving 1.
    EXPECT_EQ(handle->notifications.size(), poisoned ? 2u : 1u) << (poisoned ? "poisoned" : "write failed");
  }
}

TEST(WindowEvents, DropsGoToIntakeInOrder) {
  DesktopFixture fixture;
  Recorder recorder;
  auto handle = fixture.handle(recorder.hooks());
  // The label shows that drops count for windows other than the main one, and b before a would
  // expose any sorting.
  on_window_event(*handle, "settings", FilesDropped{{"/tmp/b.md", "/tmp/a.md"}});
  EXPECT_EQ(recorder.intake, (std::vector<std::string>{"/tmp/b.md", "/tmp/a.md"}));

  Recorder unregistered;
  on_window_event(*fixture.handle(unregistered.hooks(), false), "main", FilesDropped{{"/tmp/c.md"}});
  EXPECT_TRUE(unregistered.intake.empty());
}

TEST(WindowEvents, EveryGainOfFocusStartsARescanPass) {
  DesktopFixture fixture;
  Recorder recorder;
  auto handle = fixture.handle(recorder.hooks());
  on_window_event(*handle, "main", FocusChanged{true});
  on_window_event(*handle, "other", FocusChanged{true});
  on_window_event(*handle, "main", FocusChanged{false});
  EXPECT_EQ(recorder.rescans, 0) << "the pass runs on the runtime";
  fixture.run();
  // Three events but two passes: the loss of focus starts none, and the window's label does not
  // matter.
  EXPECT_EQ(recorder.rescans, 2);

  Recorder unregistered;
  on_window_event(*fixture.handle(unregistered.hooks(), false), "main", FocusChanged{true});
  // The runtime is run again so that a pass queued by mistake would be counted.
  fixture.run();
  EXPECT_EQ(unregistered.rescans, 0);
  EXPECT_EQ(recorder.sessions_closed + unregistered.sessions_closed, 0);
}

}  // namespace
}  // namespace nimbrel::app::desktop
