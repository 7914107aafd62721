// The background pause on a manual clock: prefs.Json, the state, events, the timer and the
// start-up rules.
#include "app/background/pause.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "app/settings/data_paths.h"
#include "app/background/tests/eventually.h"
#include "app/state/tests/state_test_support.h"
#include "app/vaults/open_copy.h"
#include "testing/log_capture.h"

namespace nimbrel::app::background {
namespace {

using namespace std::chrono_literals;
using app::testing::read_file;
using app::testing::StateFixture;
using app::testing::utc_now;
using Json = nlohmann::json;

using testing::eventually;

// A state over a data folder whose pause timers run on a manual clock.
struct PauseRig {
  StateFixture f;
  std::shared_ptr<runtime::ManualTaskClock> clock = std::make_shared<runtime::ManualTaskClock>();
  std::shared_ptr<AppState> state;

  // A pause goes into prefs.Json only when one is given, so the other tests begin with no file at
  // all. The runtime must be set before the restore, because a stored deadline still ahead arms a
  // timer on this clock. The wait lets the restore finish before the test looks at anything.
  void start(Prefs prefs = {}) {
    if (prefs.sync_pause) (void)write_prefs(prefs_path(f.dir.path()), prefs);
    state = f.make(std::move(prefs));
    set_pause_runtime(*state, f.runner.executor(), clock);
    f.wait(restore_sync_pause(state));
  }
  // One open copy without a sync engine: enough to receive the "sync" events.
  codec::Ulid open_one_copy() {
    const codec::Ulid vault = codec::Ulid::generate();
    auto copy = std::make_shared<OpenCopy>(f.dir.path() / "copy", vault, "https://home.example", false, nullptr,
                                           state->pause.paused.subscribe(), nullptr);
    (**state->copies.write())[vault] = copy;
    return vault;
  }
  // A file that is absent or empty reads as a null Json, for which contains() is false. "No
  // syncPause stored" therefore also holds before the first write.
  Json stored() {
    const std::string text = read_file(prefs_path(f.dir.path()));
    return text.empty() ? Json() : Json::parse(text);
  }
  // The timer sleeps, then the clock moves; answers once the timer slept again or ended.
  void advance(runtime::Clock::duration by) {
    // The timer is armed on a runner thread. If the clock moved before it slept, its sleep would
    // be measured from the later time and end too late.
    ASSERT_TRUE(eventually([&] { return clock->waiting() > 0; }));
    clock->advance(by);
  }
  bool paused() { return state->pause.paused.get(); }
};

struct Pause : ::testing::Test, PauseRig {};

TEST_F(Pause, ATimedPauseIsStoredAndEndsByItselfAtItsDeadline) {
  const nimbrel::testing::LogCapture log({{log::Level::info, background_log_target}});
  start();
  const codec::Ulid vault = open_one_copy();
  // The deadline is taken from real time inside pause_sync, so it can't be predicted exactly.
  // Readings before and after the call bracket it.
  const auto before = utc_now();
  ASSERT_TRUE(pause_sync(state, 60u));
  const auto until = codec::parse_rfc3339(stored()["syncPause"]["until"].get<std::string>());
  ASSERT_TRUE(until);
  EXPECT_GE(*until, before + 60min);
  EXPECT_LE(*until, utc_now() + 60min);
  EXPECT_EQ(sync_pause_state(state->pause), *until);
  const auto events = f.sink->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "sync");
  EXPECT_EQ(events[0]["vault"], vault.to_string());
  EXPECT_EQ(events[0]["status"]["state"], "offline");  // the copy follows the background pause

  // 59 + 1 = 60 minutes: the pause still holds one minute short of its deadline and is over once
  // the clock reaches it.
  advance(59min);
  ASSERT_TRUE(eventually([&] { return clock->waiting() > 0; }));
  EXPECT_TRUE(paused());
  clock->advance(1min);
  ASSERT_TRUE(eventually([&] { return !paused(); }));
  // The flag, the file and the event don't change in one step, so seeing the flag down is not
  // enough. The sink is read only after the key has left the file.
  ASSERT_TRUE(eventually([&] { return !stored().contains("syncPause") && !f.sink->take().empty(); }));
  EXPECT_EQ(sync_pause_state(state->pause), std::nullopt);
  if (log.ok()) {
    EXPECT_EQ(log.count({"sync paused", "minutes", "60"}), 1);
    EXPECT_TRUE(eventually([&] { return log.count({"sync pause ended"}) == 1; }));
  }
}

// Times on the manual clock: the first timer is armed at 0 and due at 60, the second is armed at 5
// and due at 15. The last pause starts at 15 and has no deadline, and the final step to 65 passes
// the first timer's.
TEST_F(Pause, ALaterChangeWinsOverAnArmedTimer) {
  start();
  ASSERT_TRUE(pause_sync(state, 60u));
  advance(5min);
  ASSERT_TRUE(resume_sync(state));
  EXPECT_FALSE(paused());
  ASSERT_TRUE(pause_sync(state, 10u));
  const Json second = stored()["syncPause"];

  // The second timer ends the pause ten minutes on; the first one, still asleep then,
  // wakes at its own deadline to a newer generation and leaves the next pause alone.
  ASSERT_TRUE(eventually([&] { return clock->waiting() == 2; }));
  clock->advance(10min);
  ASSERT_TRUE(eventually([&] { return !paused(); }));
  ASSERT_TRUE(pause_sync(state, std::nullopt));
  clock->advance(50min);
  // No sleeper left means the first timer has woken and gone, so the pause that still stands is
  // one it had the chance to end.
  ASSERT_TRUE(eventually([&] { return clock->waiting() == 0; }));
  EXPECT_TRUE(paused());
  EXPECT_EQ(stored()["syncPause"], Json::object());
  EXPECT_NE(second, Json::object());
}

TEST_F(Pause, APauseUntilResumedHasNoTimerAndAResumeAlwaysWrites) {
  const nimbrel::testing::LogCapture log({{log::Level::info, background_log_target}});
  start();
  ASSERT_TRUE(pause_sync(state, std::nullopt));
  // An empty object stands for a pause without a deadline; a missing key stands for no pause.
  EXPECT_EQ(stored()["syncPause"], Json::object());
  EXPECT_TRUE(paused());
  EXPECT_EQ(sync_pause_state(state->pause), std::nullopt);
  EXPECT_EQ(clock->waiting(), 0u);

  ASSERT_TRUE(resume_sync(state));
  EXPECT_FALSE(paused());
  EXPECT_FALSE(stored().contains("syncPause"));
  // Not paused: written, logged and sent all the same.
  open_one_copy();
  // With the file removed, its return can only come from the second resume. The copy was opened
  // after the first resume, which had no copy to report on, so one event is expected.
  std::filesystem::remove(prefs_path(f.dir.path()));
  ASSERT_TRUE(resume_sync(state));
  EXPECT_TRUE(std::filesystem::exists(prefs_path(f.dir.path())));
  EXPECT_EQ(f.sink->take().size(), 1u);
  if (log.ok()) {
    EXPECT_EQ(log.count({"sync resumed"}), 2);
  }
}

TEST_F(Pause, AChangeThatPrefsJsonCannotTakeChangesNothing) {
  Prefs prefs;
  prefs.sync_pause = SyncPause{std::nullopt};
  start(prefs);
  open_one_copy();
  // prefs.Json cannot be replaced once a folder stands in its place.
  std::filesystem::remove(prefs_path(f.dir.path()));
  // The file must go first, since a directory can't be created over it. The child directory
  // matters too: a non-empty folder can't be replaced by a file.
  std::filesystem::create_directories(prefs_path(f.dir.path()) / "in-the-way");

  const auto generation = state->pause.generation.load();
  // The unary plus turns both lambdas into plain function pointers of one type, which the braced
  // list needs.
  for (auto change : {+[](const SharedState& s) { return pause_sync(s, 5u); },
                      +[](const SharedState& s) { return resume_sync(s); }}) {
    auto outcome = change(state);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, ErrorCode::internal);
    EXPECT_TRUE(outcome.error().message().starts_with("io: ")) << outcome.error().message();
    EXPECT_TRUE(paused());
    // The outer optional says that a pause is stored, the inner one that it has no deadline.
    EXPECT_EQ(state->prefs().sync_pause, SyncPause{std::nullopt});
    EXPECT_EQ(state->pause.generation.load(), generation);
  }
  EXPECT_EQ(clock->waiting(), 0u);
  EXPECT_TRUE(f.sink->take().empty());

  // Done last, because the lock stays poisoned. The folder still blocks the file, yet the error is
  // no longer "io: ", so the lock is checked before the write.
  app::testing::poison(state->prefs_lock);
  EXPECT_EQ(pause_sync(state, 5u).error().message(), "prefs lock");
  EXPECT_EQ(resume_sync(state).error().message(), "prefs lock");
}

TEST_F(Pause, RestartKeepsOrEndsTheStoredPause) {
  struct Case {
    const char* name;
    std::optional<SyncPause> stored;
    // What is expected straight after start-up. The last field covers both prefs.Json and the
    // preferences held in memory.
    bool paused;
    bool timer;
    bool kept_in_file;
  };
  const auto now = utc_now();
  const Case cases[] = {
      {"until resumed", SyncPause{std::nullopt}, true, false, true},
      {"a deadline ahead", SyncPause{now + 30min}, true, true, true},
      {"a deadline passed", SyncPause{now - 1min}, false, false, false},
      {"nothing stored", std::nullopt, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, clock and runner, so no timer or file carries over from the
    // case before.
    PauseRig fresh;
    Prefs prefs;
    prefs.sync_pause = c.stored;
    fresh.start(prefs);
    EXPECT_EQ(fresh.paused(), c.paused);
    EXPECT_EQ(fresh.stored().contains("syncPause"), c.kept_in_file);
    EXPECT_EQ(fresh.state->prefs().sync_pause.has_value(), c.kept_in_file);
    EXPECT_TRUE(fresh.f.sink->take().empty());
    if (c.timer) {
      // The deadline was computed before start-up, so at most 30 minutes of it remain and one step
      // of 30 reaches it.
      fresh.advance(30min);
      EXPECT_TRUE(eventually([&] { return !fresh.paused() && !fresh.stored().contains("syncPause"); }));
    } else {
      // The absence of a timer can't be polled for; the short real sleep gives an unexpected one
      // time to show up.
      std::this_thread::sleep_for(5ms);
      EXPECT_EQ(fresh.clock->waiting(), 0u);
    }
  }
}

TEST_F(Pause, TheLongestPauseEndsAtTheLastInstantAndItsTimerSleepsADayAtATime) {
  const auto now = utc_now();
  EXPECT_EQ(pause_deadline(now, 90), now + 90min);
  // 4,294,967,295 minutes are about 8,166 years, too far for the time type, so the sum stops at
  // its maximum instead of overflowing.
  EXPECT_EQ(pause_deadline(now, std::numeric_limits<std::uint32_t>::max()), codec::UtcTime::max());

  start();
  ASSERT_TRUE(pause_sync(state, std::numeric_limits<std::uint32_t>::max()));
  EXPECT_EQ(codec::parse_rfc3339(stored()["syncPause"]["until"].get<std::string>()), codec::UtcTime::max());
  // Before each step, advance() waits for a sleeper, so the timer has to go back to sleep after
  // every day that passes.
  for (int day = 0; day < 3; ++day) advance(24h);
  ASSERT_TRUE(eventually([&] { return clock->waiting() > 0; }));
  EXPECT_TRUE(paused());
}

}  // namespace
}  // namespace nimbrel::app::background
