// The active phase of the background loop on a clock moved by hand: the io context runs on
// the test's thread, so after settle() the phase is idle and every count below is exact.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "libs/syncclient/client/run_until_stopped.h"
#include "libs/syncclient/tests/copy_fixture.h"
#include "libs/vaultstore/byte_stream.h"
#include "platform/runtime/task.h"
#include "testing/settle.h"
#include "testing/temp_dir.h"

namespace nimbrel::syncclient {
namespace run_until_stopped_tests {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using events::WsEvent;
using runtime::Clock;
using PhaseOutcome = Result<PhaseEnd, SyncError>;

// Runs one run_until_stopped task against a real copy, with the sync cycle replaced by a recorder
// that notes when it was called. Tests set hold_cycles and real_wipe before start(), which reads
// real_wipe once and runs the first cycle.
struct Phase {
  // First, so it goes last: the copy's pool threads hold work on it until they are joined.
  asio::io_context io;
  testing::World world;
  testing::DeviceCopy copy{world, "laptop"};
  nimbrel::testing::TempDir app_data;
  std::shared_ptr<runtime::ManualTaskClock> clock = std::make_shared<runtime::ManualTaskClock>();
  runtime::WatchSender<bool> close{false};
  runtime::WatchSender<bool> pause{false};
  // Optional so that a test can drop the sender, which ends the stream of server events for the
  // phase.
  std::optional<runtime::ChannelSender<WsEvent>> events;
  std::vector<Clock::time_point> cycles;  // when each cycle started
  std::vector<events::VaultEventKind> notices;
  bool hold_cycles = false;  // cycles wait for `release`
  runtime::Notify release;
  bool real_wipe = true;
  std::optional<runtime::TaskHandle<PhaseOutcome>> task;

  // The phase ends before the copy goes, so no frame left on the runtime waits on the client.
  ~Phase() {
    close.send(true);
    settle();
  }

  // Returns once the phase is idle, so the first cycle is already in cycles, or waiting on release
  // if hold_cycles is set.
  void start() {
    auto [sender, receiver] = runtime::make_channel<WsEvent>(64);
    events.emplace(std::move(sender));
    ActivePhase phase{.close = close.subscribe(),
                      .pause = pause.subscribe(),
                      .events = std::move(receiver),
                      .on_vault_event = [this](events::VaultEventKind kind) { notices.push_back(kind); },
                      .clock = clock,
                      .trash = app_data / "trash",
                      .cycle = [this]() -> asio::awaitable<void> {
                        cycles.push_back(clock->now());
                        if (hold_cycles) (void)co_await release.notified();
                      },
                      .wipe = {}};
    if (!real_wipe) phase.wipe = []() -> SyncTask<void> { co_return fail(SyncError::local_state("the trash is full")); };
    task.emplace(runtime::spawn_task(io.get_executor(), run_until_stopped(copy.client(), std::move(phase))));
    settle();
  }

  void settle() { nimbrel::testing::settle(io); }
  // Settling after the step lets timers that came due run before the caller counts cycles. Tests
  // that pin down a moment stop 1 ms short of it, then step 1 ms more.
  void advance(Clock::duration by) {
    clock->advance(by);
    settle();
  }
  void send(WsEvent event) {
    ASSERT_TRUE(events->try_send(std::move(event)));
    settle();
  }
  // Writes through the store, as opposed to a file put on disk, so the change carries the origin
  // the test chose. The write is driven to its end on the phase's own io context.
  void store_write(const std::string& path, contracts::ChangeOrigin origin) {
    vaultstore::WriteIntent intent;
    intent.origin = std::move(origin);
    auto write = runtime::spawn_task(
        io.get_executor(), copy.registry().write(world.vault, path, vaultstore::bytes_stream("edit"), intent));
    ASSERT_TRUE(nimbrel::testing::run_until(io, [&] { return write.is_finished(); }));
    ASSERT_TRUE(*write.try_join());
  }
  // Only the vault and the origin vary; the rest is filler to make a complete change.
  WsEvent server_change(codec::Ulid vault, contracts::ChangeOrigin origin) const {
    contracts::Change change{.rev = 7,
                             .op = contracts::ChangeOp::put,
                             .path = "a.md",
                             .from_path = std::nullopt,
                             .hash = std::nullopt,
                             .size = 4,
                             .at = {},
                             .origin = std::move(origin)};
    return WsEvent{WsEvent::Change{vault, std::move(change)}};
  }
  // Empty while the phase still runs. Otherwise the inner result tells how it ended, and an error
  // there is a proper outcome, unlike a task that could not be joined, which fails the test.
  std::optional<PhaseOutcome> outcome() {
    if (!task->is_finished()) return std::nullopt;
    auto joined = task->try_join();
    EXPECT_TRUE(joined && *joined);
    return **joined;
  }
  // Declared after clock because it reads it. No test moves the clock before start(), so this is
  // also the time of the first cycle.
  Clock::time_point started = clock->now();
};

TEST(ActivePhase, RunsACycleAtOnceAndOneCycle800msAfterTheLastOfTenEdits) {
  Phase p;
  p.start();
  ASSERT_EQ(p.cycles, std::vector{p.started});

  // The edits fall at 0, 100 and so on to 900 ms. Each one starts the 800 ms wait again, so the
  // cycle is due at 1700 ms and not at 800.
  for (int i = 0; i < 10; ++i) {
    if (i > 0) p.advance(100ms);
    p.store_write("page" + std::to_string(i) + ".md", contracts::ChangeOrigin::local());
  }
  const Clock::time_point last_edit = p.clock->now();
  p.advance(799ms);
  EXPECT_EQ(p.cycles.size(), 1u);
  p.advance(1ms);
  ASSERT_EQ(p.cycles.size(), 2u);
  EXPECT_EQ(p.cycles[1], last_edit + 800ms);
}

TEST(ActivePhase, OnlyChangesMadeElsewhereAskForACycle) {
  // origin is a function because this copy's own origin is known only once the case has built its
  // client. other_vault matters just for events from the server.
  struct Case {
    const char* what;
    bool from_server;
    std::function<contracts::ChangeOrigin(const SyncClient&)> origin;
    bool other_vault;
    bool cycle;
  };
  const Case cases[] = {
      {"the server's echo of this copy's push", true, [](const SyncClient& c) { return c.own_origin; }, false, false},
      {"another device's change", true, [](const SyncClient&) { return contracts::ChangeOrigin::device(codec::Ulid::generate()); }, false, true},
      {"a job's change", true, [](const SyncClient&) { return contracts::ChangeOrigin::job("nightly"); }, false, true},
      {"another vault's change", true, [](const SyncClient&) { return contracts::ChangeOrigin::device(codec::Ulid::generate()); }, true, false},
      {"the engine's own write here", false, [](const SyncClient&) { return contracts::ChangeOrigin::replica(); }, false, false},
      {"the user's edit here", false, [](const SyncClient&) { return contracts::ChangeOrigin::local(); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Phase p;
    p.start();
    const auto origin = c.origin(p.copy.client());
    if (c.from_server) {
      p.send(p.server_change(c.other_vault ? codec::Ulid::generate() : p.world.vault, origin));
    } else {
      p.store_write("a.md", origin);
    }
    const Clock::time_point asked = p.clock->now();
    p.advance(800ms);
    if (c.cycle) {
      // Stops the test here if the cycle did not come, since the next line reads the second entry.
      ASSERT_EQ(p.cycles.size(), 2u);
      EXPECT_EQ(p.cycles[1], asked + 800ms);
    } else {
      EXPECT_EQ(p.cycles.size(), 1u);
    }
  }
}

TEST(ActivePhase, WakeUpsThatAskForNoCycleDoNotPutOffTheTick) {
  Phase p;
  p.start();
  // 59 steps of 500 ms reach 29.5 s, each with a ping or another vault's change. If such a wake-up
  // started the 30 s wait afresh, the tick would come at 59.5 s instead of 30 s.
  for (int i = 0; i < 59; ++i) {
    p.advance(500ms);
    p.send(i % 2 == 0 ? WsEvent{WsEvent::Ping{}} : p.server_change(codec::Ulid::generate(), contracts::ChangeOrigin::local()));
  }
  ASSERT_EQ(p.cycles.size(), 1u);
  p.advance(500ms);
  ASSERT_EQ(p.cycles.size(), 2u);
  EXPECT_EQ(p.cycles[1], p.started + 30s);
  // And from then on, 30 s after that cycle.
  p.advance(30s);
  EXPECT_EQ(p.cycles.size(), 3u);
}

TEST(ActivePhase, WakeUpRequestsWithin800msGiveOneCycle) {
  Phase p;
  p.start();
  // The requests come at 0 and 100 ms, so the one cycle is due at 900 ms, 800 ms after the second.
  p.copy.client().sync_request.notify_one();
  p.settle();
  p.advance(100ms);
  p.copy.client().sync_request.notify_one();
  p.settle();
  p.advance(799ms);
  EXPECT_EQ(p.cycles.size(), 1u);
  p.advance(1ms);
  EXPECT_EQ(p.cycles.size(), 2u);
  // Long enough to show a leftover second cycle, yet well short of the 30 s tick.
  p.advance(10s);
  EXPECT_EQ(p.cycles.size(), 2u);
}

TEST(ActivePhase, PauseDuringACycleLetsItFinishThenEnds) {
  Phase p;
  p.hold_cycles = true;
  p.start();
  ASSERT_EQ(p.cycles.size(), 1u);
  p.pause.send(true);
  p.settle();
  // The pause has been seen by now, but the cycle is waiting on release and must not be cut off.
  EXPECT_FALSE(p.outcome()) << "the cycle still runs";
  p.release.notify_one();
  p.settle();
  auto outcome = p.outcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, PhaseEnd::stopped);
  EXPECT_EQ(p.cycles.size(), 1u);
}

TEST(ActivePhase, CloseEndsTheIdlePhase) {
  Phase p;
  p.start();
  // The phase is waiting for its next tick here, so the close itself has to wake it; the clock
  // never moves.
  p.close.send(true);
  p.settle();
  auto outcome = p.outcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, PhaseEnd::stopped);
}

TEST(ActivePhase, VaultNoticesGoToTheCallbackAndAWipeOrderIsCarriedOut) {
  Phase p;
  // The recorder never pushes, so this file exists nowhere but here when the wipe comes.
  p.copy.write("unsynced.md", "kept in the trash");
  p.start();
  p.send(WsEvent{WsEvent::Vault{p.world.vault, events::VaultEventKind::detached}});
  p.send(WsEvent{WsEvent::Vault{codec::Ulid::generate(), events::VaultEventKind::wipe}});
  p.send(WsEvent{WsEvent::Vault{p.world.vault, events::VaultEventKind::removed}});
  // The other vault's wipe is missing from the list: it neither reaches the callback nor ends the
  // phase.
  EXPECT_EQ(p.notices, (std::vector{events::VaultEventKind::detached, events::VaultEventKind::removed}));
  EXPECT_FALSE(p.outcome()) << "another vault's wipe order is not ours";
  // Longer than the 800 ms wait, so a cycle asked for by a notice would have run.
  p.advance(1s);
  EXPECT_EQ(p.cycles.size(), 1u) << "notices ask for no cycle";

  p.send(WsEvent{WsEvent::Vault{p.world.vault, events::VaultEventKind::wipe}});
  // The wipe moves files on the pool: on a busy machine it outlasts one settle.
  nimbrel::testing::run_until(p.io, [&] { return p.task->is_finished(); });
  auto outcome = p.outcome();
  // First that the phase ended at all, then that it ended without an error; only then is the end
  // value read.
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(*outcome) << outcome->error();
  EXPECT_EQ(**outcome, PhaseEnd::wiped);
  EXPECT_FALSE(std::filesystem::exists(p.copy.root()));
  EXPECT_TRUE(p.copy.client().wiped.load());
}

TEST(ActivePhase, AFailedWipeEndsThePhaseWithItsError) {
  Phase p;
  p.real_wipe = false;
  p.start();
  p.send(WsEvent{WsEvent::Vault{p.world.vault, events::VaultEventKind::wipe}});
  // The wipe moves files on the pool: on a busy machine it outlasts one settle.
  for (int i = 0; i < 400 && !p.task->is_finished(); ++i) p.settle();
  auto outcome = p.outcome();
  ASSERT_TRUE(outcome);
  // The phase did end, but with the error of the wipe instead of PhaseEnd::wiped.
  ASSERT_FALSE(*outcome);
  EXPECT_NE(outcome->error().message().find("the trash is full"), std::string::npos);
}

TEST(ActivePhase, GoesOnTickingWhenTheServerEventsEnd) {
  Phase p;
  p.start();
  // Dropping the sender closes the channel. The phase must take that as no more events, not as a
  // reason to stop, and still run the cycle due at 30 s.
  p.events.reset();
  p.settle();
  p.advance(30s);
  EXPECT_EQ(p.cycles.size(), 2u);
  EXPECT_FALSE(p.outcome());
}

}  // namespace
}  // namespace run_until_stopped_tests
}  // namespace nimbrel::syncclient
