/*
 * Tests a clock whose time moves only when the test calls advance, so deadlines of many seconds
 * are checked without real waiting. A task sleeps on the clock or selects on a deadline of it,
 * settle lets it suspend, and advance then makes it ready. The count from waiting() shows whether
 * sleepers are removed both when they fire and when they lose a select.
 */
#include "platform/runtime/task_clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include <boost/asio/io_context.hpp>

#include "platform/runtime/select.h"
#include "platform/runtime/tests/support.h"

namespace nimbrel::runtime {
namespace {

using namespace std::chrono_literals;
using test_support::finish;
using test_support::settle;
using test_support::start;

TEST(ManualTaskClock, SleepEndsOnlyWhenTimeReachesTheDeadline) {
  ManualTaskClock clock;
  asio::io_context context;
  const auto deadline = clock.now() + 30s;
  auto task = start(context, [&]() -> asio::awaitable<bool> { co_return bool(co_await clock.sleep_until(deadline)); });
  settle(context);
  EXPECT_EQ(clock.waiting(), 1u);
  clock.advance(29s);
  settle(context);
  // 29 of the 30 seconds have passed, so the sleeper must still be there; the next second reaches
  // the deadline exactly.
  EXPECT_FALSE(task.is_finished());
  clock.advance(1s);
  auto outcome = finish(context, task);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(clock.waiting(), 0u);
}

// A deadline that loses the select leaves no sleeper behind, and the other source wins.
TEST(ManualTaskClock, DeadlineSourceTakesPartInSelect) {
  ManualTaskClock clock;
  Notify notify;
  asio::io_context context;
  auto task = start(context, [&]() -> asio::awaitable<std::size_t> {
    auto first = co_await select(source::at(clock, clock.now() + 10s), source::notified(notify));
    auto second = co_await select(source::at(clock, clock.now() + 10s), source::notified(notify));
    // Packs both winners into one number: notify (1) then deadline (0) gives 1 * 10 + 0 = 10, and
    // a failed select would show as a 9.
    co_return (first ? first->index() : 9) * 10 + (second ? second->index() : 9);
  });
  settle(context);
  notify.notify_one();
  settle(context);
  EXPECT_EQ(clock.waiting(), 1u);  // only the second select's deadline
  clock.advance(10s);
  auto outcome = finish(context, task);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, 10u);
  EXPECT_EQ(clock.waiting(), 0u);
}

TEST(ManualTaskClock, NoDeadlineNeverFires) {
  ManualTaskClock clock;
  EXPECT_FALSE(source::at(clock, std::nullopt).try_take());
  // A deadline equal to the current time already counts as reached.
  EXPECT_TRUE(source::at(clock, clock.now()).try_take());
}

}  // namespace
}  // namespace nimbrel::runtime
