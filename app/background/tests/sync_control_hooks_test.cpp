// Quitting lets the cycles in progress finish, at most 60 s on the task clock.
#include "app/background/sync_control_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/background/pause.h"
#include "app/background/tests/eventually.h"
#include "app/desktop/tests/desktop_test_support.h"
#include "app/desktop/tray.h"
#include "app/state/tests/state_test_support.h"
#include "app/vaults/open_copy.h"
#include "platform/runtime/task.h"

namespace nimbrel::app::background {
namespace {

using namespace std::chrono_literals;
using app::testing::StateFixture;
namespace asio = runtime::asio;

using testing::eventually;

// A background loop that is `cycle` into a sync cycle and ends once that is over and its
// close flag is up.
asio::awaitable<void> loop_in_a_cycle(runtime::WatchReceiver<bool> stop, std::shared_ptr<runtime::TaskClock> clock,
                                      runtime::Clock::duration cycle, std::shared_ptr<std::atomic<bool>> ended) {
  // A zero cycle skips the clock altogether, so an idle loop does not count in clock->waiting().
  if (cycle > runtime::Clock::duration::zero()) (void)co_await clock->sleep_for(cycle);
  auto stopped = [](bool value) { return value; };
  (void)co_await stop.wait_for(stopped);
  // The flag is shared, so the loop can still set it after the test body has dropped its own
  // pointer.
  ended->store(true);
}

struct QuitWait : ::testing::Test {
  StateFixture f;
  std::shared_ptr<runtime::ManualTaskClock> clock = std::make_shared<runtime::ManualTaskClock>();
  // Built from the fixture, so it has to be declared after it.
  std::shared_ptr<AppState> state = f.make();

  std::shared_ptr<OpenCopy> open_copy() {
    const codec::Ulid vault = codec::Ulid::generate();
    auto copy = std::make_shared<OpenCopy>(f.dir.path() / vault.to_string(), vault, "https://home.example", false,
                                           nullptr, state->pause.paused.subscribe(), nullptr);
    (**state->copies.write())[vault] = copy;
    return copy;
  }
  // Starts the copy's loop `cycle` into a cycle; answers whether it has ended.
  std::shared_ptr<std::atomic<bool>> run_loop(OpenCopy& copy, runtime::Clock::duration cycle) {
    // The handle goes into the copy's loop_task slot, where finish_sync_cycles looks for what it
    // must wait for. A loop spawned without being stored there would not hold up the quit.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    **copy.loop_task.lock() =
        runtime::spawn_task(f.runner.executor(), loop_in_a_cycle(copy.stop.subscribe(), clock, cycle, ended));
    return ended;
  }
  // Run as a task of its own so that the test thread stays free to move the clock; f.wait would
  // block on a limit that nobody advances.
  runtime::TaskHandle<bool> quit() { return runtime::spawn_task(f.runner.executor(), finish_sync_cycles(state, clock)); }
};

TEST_F(QuitWait, WaitsForTheCycleInProgressAndNoLonger) {
  auto busy = open_copy();
  auto idle = open_copy();
  const auto busy_ended = run_loop(*busy, 10s);
  const auto idle_ended = run_loop(*idle, {});
  ASSERT_TRUE(eventually([&] { return clock->waiting() == 1; }));

  auto finishing = quit();
  // The idle loop ends at once; the quit waits for the busy one and its own limit.
  ASSERT_TRUE(eventually([&] { return idle_ended->load() && clock->waiting() == 2; }));
  EXPECT_FALSE(finishing.is_finished());
  EXPECT_TRUE(busy->stop.get() && busy->wake.get() && idle->stop.get() && idle->wake.get());
  EXPECT_EQ(state->vault(busy->vault), busy);  // the copies stay open

  // Ten of the sixty seconds are enough: the busy loop finds its stop flag already up when its
  // cycle ends, and the quit answers true well before its limit.
  clock->advance(10s);
  ASSERT_TRUE(eventually([&] { return finishing.is_finished(); }));
  EXPECT_EQ(finishing.try_join(), true);
  EXPECT_TRUE(busy_ended->load());
  EXPECT_FALSE(**busy->loop_task.lock());  // taken
}

TEST_F(QuitWait, GivesUpAfterSixtySecondsAndLeavesTheCycleRunning) {
  auto busy = open_copy();
  const auto ended = run_loop(*busy, 90s);
  ASSERT_TRUE(eventually([&] { return clock->waiting() == 1; }));
  auto finishing = quit();
  ASSERT_TRUE(eventually([&] { return clock->waiting() == 2; }));

  // 59 s leave the quit waiting and the sixtieth ends it with false. The cycle needs 90 s, so its
  // loop is still running then.
  clock->advance(59s);
  // A quit that ended too early needs a moment of real time to become visible, since the clock
  // wakes it on another thread.
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(finishing.is_finished());
  clock->advance(1s);
  ASSERT_TRUE(eventually([&] { return finishing.is_finished(); }));
  EXPECT_EQ(finishing.try_join(), false);
  EXPECT_FALSE(ended->load());

  // 60 + 30 = 90 s: the abandoned loop completes its cycle and then ends by the stop flag, which
  // stayed up.
  clock->advance(30s);
  EXPECT_TRUE(eventually([&] { return ended->load(); }));
}

TEST_F(QuitWait, NothingToWaitForEndsAtOnce) {
  // With no copy open the answer is true without the clock moving.
  EXPECT_TRUE(f.wait(finish_sync_cycles(state, clock)));

  // A loop whose handle slot is poisoned is not waited for.
  auto busy = open_copy();
  const auto ended = run_loop(*busy, 1h);
  // Poisoned only after the loop's handle is stored. The quit still raises the stop flag but can't
  // take the handle, so it answers true while the one-hour cycle goes on.
  app::testing::poison(busy->loop_task);
  EXPECT_TRUE(f.wait(finish_sync_cycles(state, clock)));
  EXPECT_TRUE(busy->stop.get());
  EXPECT_FALSE(ended->load());
}

TEST_F(QuitWait, SnapshotsAndWakeUpsLeaveOutCopiesPausedOnTheirOwn) {
  open_copy();
  const codec::Ulid own = codec::Ulid::generate();
  (**state->copies.write())[own] = std::make_shared<OpenCopy>(f.dir.path() / "own", own, "https://home.example", true,
                                                             nullptr, state->pause.paused.subscribe(), nullptr);
  // Two copies are open, and the one built with true as its own pause flag gives no row. The other
  // has no sync engine and reads as synced with nothing pending.
  const auto snapshots = sync_snapshots(*state);
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].activity, desktop::CopySyncSnapshot::Activity::synced);
  EXPECT_EQ(snapshots[0].pending, 0u);
}

TEST(SyncControlHooks, TheTrayMenuPausesAndResumesThroughThem) {
  desktop::testing::DesktopFixture desktop;
  desktop::DesktopHooks hooks;
  hooks.pause_sync = [](SharedState state, std::optional<std::uint32_t> minutes) { return pause_sync(state, minutes); };
  hooks.resume_sync = [](SharedState state) { return resume_sync(state); };
  hooks.wake_copies = [](SharedState state) { wake_copies(*state); };
  // Needed before the first menu event, since "pause_hour" arms a timer on this executor and
  // clock.
  set_pause_runtime(*desktop.state, desktop.states.runner.executor(), std::make_shared<runtime::ManualTaskClock>());
  const auto handle = desktop.handle(std::move(hooks));
  // The tray records every call; the last tooltip is the one on show, and the result is empty if
  // none was set.
  auto tooltip = [&] {
    std::string last;
    for (const auto& call : desktop.tray->calls()) {
      if (call.op == "tooltip") last = call.value;
    }
    return last;
  };

  desktop::on_tray_menu_event(handle, "pause_hour");
  const auto until = sync_pause_state(desktop.state->pause);
  ASSERT_TRUE(until);
  EXPECT_TRUE(tooltip().starts_with("Nimbrel: Sync paused until ")) << tooltip();
  // Chosen while the hour is still running: the new pause replaces the deadline, so the tooltip
  // loses its "until" part.
  desktop::on_tray_menu_event(handle, "pause_forever");
  EXPECT_EQ(tooltip(), "Nimbrel: Sync paused");
  desktop::on_tray_menu_event(handle, "resume");
  EXPECT_FALSE(desktop.state->pause.paused.get());
  EXPECT_EQ(tooltip(), "Nimbrel: No vault synced on this device");
}

}  // namespace
}  // namespace nimbrel::app::background
