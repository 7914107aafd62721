/*
 * Follows a quit from the request to the recorded exit or restart. The work falls into two parts:
 * what quit_app does in the caller once the page agrees, and what its task does when the fixture
 * runs the io_context. Because nothing spawned runs before fixture.run(), the tests can check the
 * state between the two. Hooks record their steps, and the fake handle counts exits, restarts and
 * hidden windows.
 */
#include "app/desktop/quit.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/tests/desktop_test_support.h"
#include "app/desktop/tray.h"

namespace nimbrel::app::desktop {
namespace {

using testing::DesktopFixture;

TEST(Quit, MarksShowsAndHidesBeforeTheTaskRuns) {
  testing::LogCapture log;
  DesktopFixture fixture;
  auto handle = fixture.handle();
  quit_app(handle, fixture.state);

  EXPECT_TRUE(fixture.state->quitting.load());
  EXPECT_EQ(handle->windows_hidden, 1);
  // The tray already shows the quitting text at this point, so it was refreshed in the caller and
  // not by the task.
  EXPECT_EQ(**handle->tray_state()->last_key.lock(), "Finishing sync, then quitting\u2026|false|true");
  EXPECT_TRUE(handle->exits.empty()) << "the task runs on the runtime, not in the caller";
  // The log lines are checked only when the capture reports that it is working; the other
  // expectations hold without it.
  if (log.ok()) {
    EXPECT_EQ(log.count({"\"INFO\"", "quit: finishing the sync cycles in progress", "nimbrel_lib::desktop"}), 1);
  }

  fixture.run();
  EXPECT_EQ(handle->exits, std::vector<int>{0});
  EXPECT_EQ(handle->restarts, 0);
}

// The page saves what was typed first; one that keeps the window (a save failed, the person
// is asked) keeps the quit from starting, and a later quit asks it again.
TEST(Quit, WaitsForThePageWhichMayKeepIt) {
  DesktopFixture fixture;
  auto handle = fixture.handle();
  std::vector<std::function<void(bool)>> asked;
  // The page keeps the callback instead of answering, which lets the test look at the state while
  // the question is still open.
  handle->page = [&asked](std::function<void(bool)> done) { asked.push_back(std::move(done)); };

  quit_app(handle, fixture.state);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(fixture.state->quitting.load()) << "nothing goes before the page has answered";
  EXPECT_EQ(handle->windows_hidden, 0);
  asked[0](false);
  // Running the context here shows that the refusal left no task behind that would exit later.
  fixture.run();
  EXPECT_FALSE(fixture.state->quitting.load());
  EXPECT_TRUE(handle->exits.empty());

  quit_app(handle, fixture.state);
  // The refused attempt did not set quitting, so the second request reaches the page again.
  ASSERT_EQ(asked.size(), 2u);
  asked[1](true);
  EXPECT_TRUE(fixture.state->quitting.load());
  EXPECT_EQ(handle->windows_hidden, 1);
  fixture.run();
  EXPECT_EQ(handle->exits, std::vector<int>{0});
}

TEST(Quit, WaitsThenUpdatesThenEnds) {
  struct Case {
    const char* name;
    // The optional separates a missing hook from one that answers false: only the latter adds a
    // step and a warning.
    std::optional<bool> cycles_finished;  // none: no hook
    std::optional<bool> relaunch;         // none: no hook
    std::vector<std::string> steps;
    std::vector<int> exits;
    int restarts;
    int warnings;
  };
  // In "late cycle, then relaunch" the wait answers false, which gives one warning but does not
  // stop the flow. The update then answers true, so there is one restart and the list of exits
  // stays empty.
  const std::vector<Case> cases = {
      {"no hooks", {}, {}, {}, {0}, 0, 0},
      {"cycles finished, no update", true, false, {"finish", "update"}, {0}, 0, 0},
      {"a cycle outlasted the limit", false, false, {"finish", "update"}, {0}, 0, 1},
      {"update asks for a relaunch", true, true, {"finish", "update"}, {}, 1, 0},
      {"late cycle, then relaunch", false, true, {"finish", "update"}, {}, 1, 1},
      {"no wait hook, update ready", {}, true, {"update"}, {}, 1, 0},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    DesktopFixture fixture;
    std::vector<std::string> steps;
    DesktopHooks hooks;
    if (c.cycles_finished) {
      // The captures belong to the lambda and not to the coroutine's frame, so the hooks must stay
      // alive until the run has ended; the handle that receives them lives to the end of the loop
      // body.
      hooks.finish_sync_cycles = [&steps, finished = *c.cycles_finished](SharedState) -> runtime::asio::awaitable<bool> {
        steps.push_back("finish");
        co_return finished;
      };
    }
    if (c.relaunch) {
      hooks.install_pending_update = [&steps, relaunch = *c.relaunch](SharedState) -> runtime::asio::awaitable<bool> {
        steps.push_back("update");
        co_return relaunch;
      };
    }
    auto handle = fixture.handle(std::move(hooks));
    quit_app(handle, fixture.state);
    fixture.run();
    EXPECT_EQ(steps, c.steps) << c.name;
    EXPECT_EQ(handle->exits, c.exits) << c.name;
    EXPECT_EQ(handle->restarts, c.restarts) << c.name;
    if (log.ok()) {
      EXPECT_EQ(log.count({"\"WARN\"", "quit: a sync cycle did not finish in time", "nimbrel_lib::background"}),
                c.warnings)
          << c.name;
    }
  }
}

TEST(Quit, ConcurrentRequestsStartOneTask) {
  DesktopFixture fixture;
  std::atomic<int> waits{0};
  DesktopHooks hooks;
  hooks.finish_sync_cycles = [&](SharedState) -> runtime::asio::awaitable<bool> {
    ++waits;
    co_return true;
  };
  auto handle = fixture.handle(std::move(hooks));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { quit_app(handle, fixture.state); });
  // All eight requests are finished before the context runs. Each would have spawned its own task
  // by then if the quitting flag did not let just one through, and waits would exceed 1.
  for (auto& thread : threads) thread.join();
  fixture.run();
  EXPECT_EQ(waits.load(), 1);
  EXPECT_EQ(handle->windows_hidden, 1);
  EXPECT_EQ(handle->exits, std::vector<int>{0});
}

// SIGTERM and SIGINT: the quit flow once there is a state, a plain exit before.
TEST(Quit, AnEndRequestFromTheSystem) {
  struct Case {
    const char* name;
    bool registered;
    int requests;
    std::vector<int> exits;
    int hidden;
  };
  for (const Case& c : {Case{"before the set-up", false, 1, {0}, 0}, Case{"running", true, 1, {0}, 1},
                        Case{"asked twice", true, 2, {0}, 1}}) {
    DesktopFixture fixture;
    auto handle = fixture.handle({}, c.registered);
    // With two requests, the second arrives before the first one's task has run, and must neither
    // hide the window again nor add an exit.
    for (int i = 0; i < c.requests; ++i) on_end_request(handle);
    fixture.run();
    EXPECT_EQ(handle->exits, c.exits) << c.name;
    EXPECT_EQ(handle->windows_hidden, c.hidden) << c.name;
    // The fixture has a state in every case, but an unregistered one is unknown to the handle: its
    // flag stays false, no window is hidden and the exit with 0 is direct.
    EXPECT_EQ(fixture.state->quitting.load(), c.registered) << c.name;
  }
}

}  // namespace
}  // namespace nimbrel::app::desktop
