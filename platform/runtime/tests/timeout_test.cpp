/*
 * Tests running an operation against a deadline, and plain sleeping. Operations that end at once
 * are given an hour, so only the operation can win; the one that never ends is given a
 * millisecond, so only the timer can. Results come back nested: the outer layer is the task's
 * outcome, the inner one says whether the operation beat its deadline.
 */
#include "platform/runtime/timeout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>

#include "platform/runtime/notify.h"
#include "platform/runtime/tests/support.h"

namespace nimbrel::runtime {
namespace {

using namespace std::chrono_literals;
using test_support::finish;
using test_support::settle;
using test_support::start;

asio::awaitable<int> ready_value(int v) { co_return v; }

// Waits on a notify nobody signals; notes how the wait ended.
asio::awaitable<int> wait_forever(Notify& notify, std::string& ended) {
  auto woken = co_await notify.notified();
  // Records the error's name, so the test can tell that the wait was cancelled and not merely
  // abandoned.
  ended = woken ? "woken" : std::string(to_string(woken.error()));
  co_return 1;
}

TEST(Timeout, FinishedOperationGivesItsValue) {
  asio::io_context context;
  auto task = start(context, []() -> asio::awaitable<Result<int, TimeoutError>> {
    // The parallel group answers only after both children have ended, so the hour timer has to be
    // cancelled for this to return promptly.
    co_return co_await with_timeout(1h, ready_value(5));
  });
  auto outcome = finish(context, task);
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(**outcome, 5);
}

TEST(Timeout, PassedDeadlineCancelsTheOperation) {
  Notify notify;
  std::string ended;
  asio::io_context context;
  auto task = start(context, [&]() -> asio::awaitable<Result<int, TimeoutError>> {
    co_return co_await with_timeout(1ms, wait_forever(notify, ended));
  });
  auto outcome = finish(context, task);
  ASSERT_TRUE(outcome);
  // The task itself succeeded; the timeout is in the value it returned.
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error(), TimeoutError::timed_out);
  // Can be read right away: with_deadline waits for the cancelled operation to end before it
  // answers, so the string is already written.
  EXPECT_EQ(ended, "cancelled");
  // The abandoned wait left nothing behind: a notify is stored, not given to it.
  notify.notify_one();
  EXPECT_TRUE(notify.try_notified());
}

TEST(Timeout, VoidOperationAndPropagatedException) {
  asio::io_context context;
  auto task = start(context, []() -> asio::awaitable<std::string> {
    // The void form has no value to hand over, so success is seen only from the Result being set.
    auto done = co_await with_timeout(1h, []() -> asio::awaitable<void> { co_return; }());
    std::string out = done ? "done" : "timed out";
    try {
      // An exception counts as the operation finishing first: it is rethrown to the awaiting
      // caller and not turned into a TimeoutError.
      co_await with_timeout(1h, []() -> asio::awaitable<int> {
        throw std::runtime_error("inner");
        co_return 0;
      }());
    } catch (const std::runtime_error& e) {
      out += std::string(" / ") + e.what();
    }
    co_return out;
  });
  auto outcome = finish(context, task);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, "done / inner");
}

TEST(Timeout, SleepEndsOrIsCancelled) {
  asio::io_context context;
  auto short_sleep = start(context, []() -> asio::awaitable<Result<void, WaitError>> {
    co_return co_await sleep_for(1ms);
  });
  auto outcome = finish(context, short_sleep);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);

  std::optional<Result<void, WaitError>> long_sleep;
  auto sleeper = start(context, [&]() -> asio::awaitable<void> {
    long_sleep = co_await sleep_for(1h);
  });
  // Starts the hour timer, so that the abort hits a sleep in progress.
  settle(context);
  sleeper.abort();
  settle(context);
  ASSERT_TRUE(long_sleep);
  EXPECT_EQ(long_sleep->error(), WaitError::cancelled);
}

}  // namespace
}  // namespace nimbrel::runtime
