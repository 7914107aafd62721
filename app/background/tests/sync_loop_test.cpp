#include "app/background/sync_loop.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/background/tests/background_test_support.h"
#include "platform/runtime/task.h"

namespace nimbrel::app::background {
namespace {

namespace asio = runtime::asio;
using namespace std::chrono_literals;

using syncclient::events::VaultEventKind;
using syncclient::events::WsEvent;

struct Loop : testing::BackgroundFixture {
  codec::Ulid vault = codec::Ulid::generate();
  std::shared_ptr<AppState> state;
  std::shared_ptr<runtime::ManualTaskClock> clock = std::make_shared<runtime::ManualTaskClock>();
  runtime::WatchSender<bool> close{false};
  std::shared_ptr<EventSlot> slot = std::make_shared<EventSlot>();
  int cycles = 0;
  int wipes = 0;
  bool wipe_fails = false;
  std::vector<VaultEventKind> notices;
  std::optional<runtime::TaskHandle<void>> task;

  // The vault is put in the registry first, so registered() starts out true and a later false
  // shows that the loop dropped it. The pause value is sent before the loop subscribes, so it
  // applies from the loop's first step. The callbacks capture this, so the object must stay where
  // it is while the task runs.
  explicit Loop(bool paused = false, bool paused_on_its_own = false) {
    VaultRecord record;
    record.id = vault;
    record.server = "https://home.example";
    state = make({}, {record});
    state->pause.paused.send(paused);
    SyncLoopInputs in{.callback = [this](VaultEventKind kind) { notices.push_back(kind); },
                      .pause = state->pause.paused.subscribe(),
                      .close = close.subscribe(),
                      .client = client(*state, vault),
                      .slot = slot,
                      .state = state,
                      .vault = vault,
                      .paused_on_its_own = paused_on_its_own,
                      .clock = clock,
                      .cycle = [this]() -> asio::awaitable<void> {
                        ++cycles;
                        co_return;
                      },
                      .wipe = [this]() -> syncclient::SyncTask<void> {
                        ++wipes;
                        // Read when the wipe runs, so a test may set wipe_fails after the loop has
                        // started.
                        if (wipe_fails) co_return fail(syncclient::SyncError::local_state("the trash is full"));
                        co_return Result<void, syncclient::SyncError>{};
                      }};
    task.emplace(runtime::spawn_task(io.get_executor(), background_sync_loop(std::move(in))));
    // An unpaused loop has run its first cycle by the time the constructor returns, which is why
    // tests expect one cycle without doing anything.
    settle();
  }

  bool slot_holds_sender() {
    auto held = slot->lock();
    return held && (*held)->has_value();
  }
  void send(WsEvent event) {
    std::optional<EventSender> sender;
    // The sender is copied out and the lock released before sending, so the loop is free to use
    // the slot while it handles the event.
    if (auto held = slot->lock(); held && **held) sender = ***held;
    ASSERT_TRUE(sender) << "no active phase";
    ASSERT_TRUE(sender->try_send(std::move(event)));
    // Dropped before the loop runs on, so this copy does not keep the channel open beside the
    // slot's own sender.
    sender.reset();
    settle();
  }
  bool registered() {
    for (const VaultRecord& r : vault_records(state->registry)) {
      if (r.id == vault) return true;
    }
    return false;
  }
};

TEST(BackgroundSyncLoop, WhilePausedNothingRunsAndResumingStartsWithACycle) {
  Loop loop(/*paused=*/true);
  EXPECT_EQ(loop.cycles, 0);
  EXPECT_FALSE(loop.slot_holds_sender()) << "no server event reaches a paused loop";

  loop.state->pause.paused.send(false);
  loop.settle();
  EXPECT_EQ(loop.cycles, 1);
  EXPECT_TRUE(loop.slot_holds_sender());

  loop.state->pause.paused.send(true);
  loop.settle();
  EXPECT_FALSE(loop.slot_holds_sender());
  // Time passing during a pause adds no cycle, and none is made up for afterwards: resuming brings
  // the count from 1 to 2.
  loop.clock->advance(5min);
  loop.settle();
  EXPECT_EQ(loop.cycles, 1);
  EXPECT_FALSE(loop.task->is_finished());

  loop.state->pause.paused.send(false);
  loop.settle();
  EXPECT_EQ(loop.cycles, 2);
}

TEST(BackgroundSyncLoop, ClosingEndsTheLoopAndKeepsTheVault) {
  Loop loop;
  ASSERT_EQ(loop.cycles, 1);
  loop.close.send(true);
  loop.settle();
  EXPECT_TRUE(loop.task->is_finished());
  EXPECT_FALSE(loop.slot_holds_sender());
  // Closing takes the same loop down as a wipe does, but the registry entry survives it.
  EXPECT_TRUE(loop.registered());
}

TEST(BackgroundSyncLoop, AWipeOrderEndsInDroppingTheCopy) {
  Loop loop;
  // A detached notice is passed to the callback and changes nothing else; the loop must live on to
  // receive the wipe order that follows.
  loop.send(WsEvent{WsEvent::Vault{loop.vault, VaultEventKind::detached}});
  EXPECT_EQ(loop.notices, std::vector{VaultEventKind::detached});
  EXPECT_TRUE(loop.registered());

  loop.send(WsEvent{WsEvent::Vault{loop.vault, VaultEventKind::wipe}});
  EXPECT_EQ(loop.wipes, 1);
  EXPECT_TRUE(loop.task->is_finished());
  EXPECT_FALSE(loop.registered());
}

TEST(BackgroundSyncLoop, AFailedWipeEndsTheLoopButLeavesTheCopy) {
  Loop loop;
  loop.wipe_fails = true;
  loop.send(WsEvent{WsEvent::Vault{loop.vault, VaultEventKind::wipe}});
  EXPECT_TRUE(loop.task->is_finished());
  // The registry entry goes only after a wipe that succeeded, so the copy is still known when
  // files could not be removed.
  EXPECT_TRUE(loop.registered());
}

TEST(BackgroundSyncLoop, ACopyPausedOnItsOwnRunsNoCycleUntilClosed) {
  // The app-wide pause is off here, so the copy's own flag alone holds the loop back. It must
  // still listen for the close flag, or closing would wait on it without end.
  Loop loop(/*paused=*/false, /*paused_on_its_own=*/true);
  loop.clock->advance(5min);
  loop.settle();
  EXPECT_EQ(loop.cycles, 0);
  EXPECT_FALSE(loop.slot_holds_sender());
  loop.close.send(true);
  loop.settle();
  EXPECT_TRUE(loop.task->is_finished());
}

}  // namespace
}  // namespace nimbrel::app::background
