/*
 * Checks how select picks one of several sources: a ready one wins, losers keep what they hold, a
 * closed source answers through its own result, and an abort takes nothing. The answer is a Result
 * around a variant whose index is the winner's position in the argument list. The single-threaded
 * cases start the select as a task and change the sources between settle calls, which fixes the
 * state at each step. The last case runs many rounds on four threads instead, where race_deadlines
 * and StrandProbe count the waits that ran off a strand.
 */
#include "platform/runtime/select.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/runtime/tests/support.h"

namespace nimbrel::runtime {
namespace {

using namespace std::chrono_literals;
using test_support::finish;
using test_support::settle;
using test_support::start;

// An hour back, so a source::at built on it is ready at the first look.
const auto past = Clock::now() - 1h;

TEST(Select, TakesTheReadySource) {
  Notify notify;
  auto [tx, rx] = make_channel<int>(4);
  asio::io_context context;
  ASSERT_TRUE(tx.try_send(8));
  auto task = start(context, [&]() -> asio::awaitable<std::string> {
    auto picked = co_await select(source::notified(notify), source::receive(rx));
    if (!picked || picked->index() != 1) co_return "wrong";
    // The variant's member is itself a result, because a receive can also answer closed; value()
    // unwraps the 8.
    co_return std::to_string(std::get<1>(*picked).value());
  });
  auto outcome = finish(context, task);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, "8");
}

// Both always ready: a random start lets each win sometimes.
TEST(Select, StartsAtARandomSource) {
  asio::io_context context;
  auto task = start(context, []() -> asio::awaitable<std::set<std::size_t>> {
    std::set<std::size_t> winners;
    // If the start is uniform over three sources, the chance that a given one never wins in 200
    // rounds is (2/3)^200, about 6e-36, so the check does not fail by luck.
    for (int i = 0; i < 200; ++i) {
      auto picked = co_await select(source::at(past), source::at(past), source::at(past));
      if (picked) winners.insert(picked->index());
    }
    co_return winners;
  });
  auto outcome = finish(context, task);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, (std::set<std::size_t>{0, 1, 2}));
}

TEST(Select, SelectFromPrefersTheGivenSource) {
  asio::io_context context;
  auto task = start(context, []() -> asio::awaitable<std::size_t> {
    auto picked = co_await select_from(1, source::at(past), source::at(past));
    // 99 is no valid index, so a failed select cannot be mistaken for a win.
    co_return picked ? picked->index() : 99;
  });
  auto outcome = finish(context, task);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, 1u);
}

// Several sources become ready while select waits: one is taken, the others keep theirs.
TEST(Select, SourcesThatDoNotWinLoseNothing) {
  Notify notify;
  auto [tx, rx] = make_channel<int>(4);
  auto [btx, brx] = make_broadcast<int>(4);
  asio::io_context context;
  std::optional<std::size_t> winner;
  start(context, [&]() -> asio::awaitable<void> {
    auto picked =
        co_await select(source::receive(rx), source::notified(notify), source::receive(brx));
    if (picked) winner = picked->index();
  });
  // Suspends the select on all three sources before any of them has something to give.
  settle(context);
  EXPECT_FALSE(winner);
  // The context does not run between these three calls, so the select finds all three sources
  // ready when it resumes.
  ASSERT_TRUE(tx.try_send(1));
  notify.notify_one();
  btx.send(2);
  settle(context);
  ASSERT_TRUE(winner);
  // Each source must still hold its item unless it won. If the winner is 0, the channel is empty
  // while the notification and the broadcast value are still there.
  EXPECT_EQ(rx.try_receive().has_value(), *winner != 0);
  EXPECT_EQ(notify.try_notified(), *winner != 1);
  EXPECT_EQ(brx.try_receive().has_value(), *winner != 2);
}

TEST(Select, WatchAndBroadcastAnswers) {
  auto [paused_tx, paused] = make_watch(true);
  auto [changes_tx, changes] = make_broadcast<int>(2);
  asio::io_context context;
  auto task = start(context, [&]() -> asio::awaitable<std::string> {
    std::string out;
    for (int i = 0; i < 4; ++i) {
      // Starting at index 0 makes the order predictable: the cell is looked at before the
      // broadcast in each round.
      auto picked = co_await select_from(
          0, source::until(paused, [](bool p) { return !p; }), source::receive(changes));
      if (!picked) co_return "cancelled";
      if (picked->index() == 0) {
        out += "resumed ";
        // Makes the predicate false again; a cell left at false would stay ready and, being tried
        // first, win any later round.
        paused_tx.send(true);
      } else if (auto& got = std::get<1>(*picked); got) {
        out += std::to_string(*got) + " ";
      } else {
        out += "lagged " + std::to_string(got.error().missed) + " ";
      }
    }
    co_return out;
  });
  // The task has not taken its first step yet, so all three values go into a broadcast of capacity
  // 2. Value 1 is pushed out, and the rounds answer "lagged 1", "2" and "3"; the fourth waits
  // until the cell turns false.
  for (int i = 1; i <= 3; ++i) changes_tx.send(i);
  settle(context);
  paused_tx.send(false);
  auto outcome = finish(context, task);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, "lagged 1 2 3 resumed ");
}

TEST(Select, ClosedSourcesAnswerClosed) {
  auto [tx, rx] = make_channel<int>(1);
  auto [cell_tx, cell] = make_watch(0);
  asio::io_context context;
  { auto gone = std::move(tx); }
  { auto gone = std::move(cell_tx); }
  auto task = start(context, [&]() -> asio::awaitable<std::string> {
    // A deadline of nullopt never fires, so only the closed channel can end this select.
    auto first = co_await select_from(0, source::receive(rx), source::at(std::nullopt));
    auto second = co_await select_from(0, source::changed(cell), source::at(std::nullopt));
    if (!first || !second) co_return "cancelled";
    // Closing is not a failure of the select: the outer Result holds a value, index 0 won, and the
    // member at that index carries the error.
    std::string out = first->index() == 0 && !std::get<0>(*first) ? "channel closed" : "?";
    out += second->index() == 0 && !std::get<0>(*second) ? " / cell closed" : " / ?";
    co_return out;
  });
  auto outcome = finish(context, task);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, "channel closed / cell closed");
}

// A cell whose writer is gone can be made to keep the select waiting on the other sources.
TEST(Select, ClosedWatchCanBeNeverReady) {
  Notify notify;
  auto [cell_tx, cell] = make_watch(false);
  asio::io_context context;
  std::optional<std::size_t> winner;
  start(context, [&]() -> asio::awaitable<void> {
    auto picked = co_await select(
        source::until(cell, [](bool v) { return v; }, source::IfClosed::never),
        source::notified(notify));
    if (picked) winner = picked->index();
  });
  // The select must already be waiting when the writer goes, so that the closing reaches a
  // suspended wait.
  settle(context);
  { auto gone = std::move(cell_tx); }
  settle(context);
  EXPECT_FALSE(winner);
  notify.notify_one();
  settle(context);
  // The notify source is second in the list, hence index 1; the closed cell did not end the wait
  // before it.
  EXPECT_EQ(winner, 1u);
}

TEST(Select, DeadlineFiresAndNoDeadlineNever) {
  Notify notify;
  asio::io_context context;
  auto task = start(context, [&]() -> asio::awaitable<std::size_t> {
    // Index 0 has no deadline and nobody signals index 1, so only the 1 ms deadline at index 2 can
    // win.
    auto picked = co_await select(source::at(std::nullopt), source::notified(notify),
                                  source::at(Clock::now() + 1ms));
    co_return picked ? picked->index() : 99;
  });
  auto outcome = finish(context, task);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, 2u);
}

TEST(Select, AbortEndsTheWaitAndTakesNothing) {
  Notify notify;
  auto [tx, rx] = make_channel<int>(4);
  asio::io_context context;
  std::optional<WaitError> error;
  auto task = start(context, [&]() -> asio::awaitable<void> {
    auto picked = co_await select(source::receive(rx), source::notified(notify));
    if (!picked) error = picked.error();
  });
  settle(context);
  task.abort();
  settle(context);
  EXPECT_TRUE(task.is_finished());
  EXPECT_EQ(error, WaitError::cancelled);
  // Sent after the abort: if the cancelled select had left a waiter registered, this value or the
  // notification below could go to it instead of staying available.
  ASSERT_TRUE(tx.try_send(5));
  notify.notify_one();
  EXPECT_EQ(rx.try_receive().value(), 5);
  EXPECT_TRUE(notify.try_notified());
}

// A source that never has anything and counts the waits that did not run on a strand.
struct StrandProbe {
  using value_type = std::monostate;
  // Points at the counter the test owns; it is atomic because rounds on different threads raise
  // it.
  std::atomic<int>* off_strand;
  // Finding nothing here makes select go on to wait in ready(), where the executor is checked.
  std::optional<value_type> try_take() { return std::nullopt; }
  asio::awaitable<void> ready() {
    const auto executor = co_await asio::this_coro::executor;
    if (!detail::is_strand(executor)) ++*off_strand;
    // Stays suspended until the group cancels it, so the deadline beside it is what ends the
    // select.
    co_await source::wait_until_cancelled();
  }
};

// One round of two races. The operation sleeps 0, 40 or 80 microseconds (round % 3 * 40) against a
// limit of 40, so it ends before, about level with or after its deadline. The select's own
// deadline is 0 or 40 microseconds away. Both are awaited one after the other, and done rises only
// when both have ended.
asio::awaitable<void> race_deadlines(int round, std::atomic<int>& off_strand, std::atomic<int>& done) {
  // The lambda captures nothing and takes its data as parameters, which are kept in the
  // coroutine's frame. The counter reference stays valid because the test joins its threads before
  // the counter goes.
  auto op = [](int round, std::atomic<int>& off_strand) -> asio::awaitable<int> {
    const auto executor = co_await asio::this_coro::executor;
    if (!detail::is_strand(executor)) ++off_strand;
    auto slept = sleep_for(std::chrono::microseconds(round % 3 * 40));
    co_await std::move(slept);
    co_return round;
  };
  auto timed = with_timeout(40us, op(round, off_strand));
  (void)co_await std::move(timed);
  auto picked = select(StrandProbe{&off_strand}, source::at(Clock::now() + std::chrono::microseconds(round % 2 * 40)));
  (void)co_await std::move(picked);
  ++done;
}

// Called from a plain executor that several threads run (not a task's strand), a deadline's
// and a select's groups still run on one strand, so that a group's cancellation never runs
// on two threads at once; the deadlines race their operations, for the thread sanitizer.
TEST(Select, WaitsOnAPlainExecutorOfSeveralThreadsRunOnAStrand) {
  asio::io_context context;
  // Keeps run() from returning on the four threads while no handler is queued, as before the first
  // spawn.
  auto work = asio::make_work_guard(context);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&context] { context.run(); });
  constexpr int rounds = 300;
  std::atomic<int> off_strand{0};
  std::atomic<int> done{0};
  for (int round = 0; round < rounds; ++round) {
    // Spawned on the bare context executor, so is_strand is false in the round itself and
    // with_timeout and select have to provide a strand.
    asio::co_spawn(context.get_executor(), race_deadlines(round, off_strand, done), asio::detached);
  }
  // A bound only against a hang.
  for (int waited = 0; done.load() < rounds && waited < 6000; ++waited) std::this_thread::sleep_for(10ms);
  // The guard must go before the joins: with it in place run() would not return and join would
  // block forever.
  work.reset();
  for (auto& t : threads) t.join();
  // Checked first in meaning: a zero count off strand says something only if all rounds ran to
  // their end.
  EXPECT_EQ(done.load(), rounds);
  EXPECT_EQ(off_strand.load(), 0);
}

}  // namespace
}  // namespace nimbrel::runtime
