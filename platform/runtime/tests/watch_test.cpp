/*
 * Checks a cell that keeps only its latest value and whose receivers each remember what they have
 * seen. Waiting receivers run as tasks and settle marks the points where they catch up, so several
 * sends before a settle merge into one change. The closing cases show that a value sent before the
 * sender went is still delivered, and that only then do waits answer closed.
 */
#include "platform/runtime/watch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "platform/runtime/tests/support.h"

namespace nimbrel::runtime {
namespace {

using test_support::settle;
using test_support::start;

// Turns a result into one word, so a value and an error can be compared by the same string check.
std::string describe(const Result<bool, WaitError>& r) {
  if (!r) return std::string(to_string(r.error()));
  return *r ? "true" : "false";
}

TEST(Watch, ChangedWakesEveryReceiverOncePerUnseenValue) {
  auto [sender, first] = make_watch(0);
  asio::io_context context;
  auto second = sender.subscribe();
  std::vector<int> seen;
  // Builds the loop for one receiver. It holds references to the receiver and to seen, which are
  // locals of the test; the loop ends when changed() answers an error.
  auto follow = [&seen](WatchReceiver<int>& rx) {
    return [&seen, &rx]() -> asio::awaitable<void> {
      while (co_await rx.changed()) seen.push_back(rx.get());
    };
  };
  start(context, follow(first));
  start(context, follow(second));
  settle(context);
  // The initial 0 counts as seen, so neither loop has recorded anything.
  EXPECT_TRUE(seen.empty());

  sender.send(1);
  settle(context);
  EXPECT_EQ(seen, (std::vector<int>{1, 1}));
  // Two sends before the receivers run: each sees the latest value once.
  sender.send(2);
  sender.send(3);
  settle(context);
  // The 2 was overwritten before either task ran, so each of the two receivers adds a single 3.
  EXPECT_EQ(seen, (std::vector<int>{1, 1, 3, 3}));
}

TEST(Watch, ReceiversTrackWhatTheyHaveSeen) {
  auto [sender, receiver] = make_watch(std::string("a"));
  EXPECT_FALSE(receiver.has_changed());
  sender.send("b");
  EXPECT_TRUE(receiver.has_changed());
  EXPECT_EQ(receiver.get(), "b");
  // Reading with get() leaves the value marked as unseen; get_and_update() below is what clears
  // the mark.
  EXPECT_TRUE(receiver.has_changed());
  EXPECT_EQ(receiver.get_and_update(), "b");
  EXPECT_FALSE(receiver.has_changed());
  // Copied when "b" is already seen, so the change it reports next is "c".
  auto copy = receiver;
  sender.send("c");
  EXPECT_TRUE(copy.has_changed());
  EXPECT_EQ(sender.get(), "c");
  // A new subscriber starts with the current value seen.
  EXPECT_FALSE(sender.subscribe().has_changed());
}

TEST(Watch, WaitForAnswersAtOnceWhenTheValueAlreadyHolds) {
  auto [sender, receiver] = make_watch(true);
  asio::io_context context;
  auto task = start(context, [&]() -> asio::awaitable<Result<bool, WaitError>> {
    co_return co_await receiver.wait_for([](bool v) { return v; });
  });
  EXPECT_EQ(describe(*test_support::finish(context, task)), "true");
}

TEST(Watch, WaitForWaitsUntilThePredicateHolds) {
  auto [sender, receiver] = make_watch(0);
  asio::io_context context;
  std::optional<Result<int, WaitError>> answer;
  start(context, [&]() -> asio::awaitable<void> {
    answer = co_await receiver.wait_for([](int v) { return v >= 3; });
  });
  settle(context);
  // Neither 1 nor 2 satisfies v >= 3, so the wait must go back to sleep after being woken; 5 ends
  // it and is the value returned.
  sender.send(1);
  sender.send(2);
  settle(context);
  EXPECT_FALSE(answer);
  sender.send(5);
  settle(context);
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, 5);
}

TEST(Watch, DroppingTheSenderEndsTheWaits) {
  auto [sender, receiver] = make_watch(false);
  asio::io_context context;
  std::optional<Result<void, WaitError>> changed;
  std::optional<Result<bool, WaitError>> became_true;
  // The two waits run at the same time, so each gets its own receiver.
  auto other = receiver;
  start(context, [&]() -> asio::awaitable<void> { changed = co_await receiver.changed(); });
  start(context, [&]() -> asio::awaitable<void> {
    became_true = co_await other.wait_for([](bool v) { return v; });
  });
  settle(context);
  { auto gone = std::move(sender); }
  settle(context);
  ASSERT_TRUE(changed && became_true);
  EXPECT_EQ(changed->error(), WaitError::closed);
  EXPECT_EQ(describe(*became_true), "closed");
  EXPECT_TRUE(receiver.is_closed());
  // The last value stays readable after the sender is gone.
  EXPECT_FALSE(receiver.get());
}

TEST(Watch, LastValueOfAClosedCellIsStillSeenAndTested) {
  auto [sender, receiver] = make_watch(false);
  asio::io_context context;
  // Sent before the sender goes, so the receiver has one unseen value in a closed cell. The first
  // changed() succeeds for it, the second fails as closed, and wait_for still tests the stored
  // true and answers it.
  sender.send(true);
  { auto gone = std::move(sender); }
  auto task = start(context, [&]() -> asio::awaitable<Result<bool, WaitError>> {
    auto first = co_await receiver.changed();
    if (!first) co_return fail(first.error());
    auto second = co_await receiver.changed();
    // Only a marker: a second change would make describe give "cancelled" and fail the comparison.
    if (second) co_return fail(WaitError::cancelled);
    co_return co_await receiver.wait_for([](bool v) { return v; });
  });
  EXPECT_EQ(describe(*test_support::finish(context, task)), "true");
}

TEST(Watch, AbortInterruptsAWait) {
  auto [sender, receiver] = make_watch(0);
  asio::io_context context;
  std::optional<Result<void, WaitError>> changed;
  auto task = start(context, [&]() -> asio::awaitable<void> {
    changed = co_await receiver.changed();
  });
  settle(context);
  task.abort();
  settle(context);
  ASSERT_TRUE(changed);
  // The sender still exists, so the error has to be cancelled and not closed.
  EXPECT_EQ(changed->error(), WaitError::cancelled);
  EXPECT_TRUE(task.is_finished());
}

}  // namespace
}  // namespace nimbrel::runtime
