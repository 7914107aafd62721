/*
 * Exercises queue order, cancellation, guard ownership and exclusion of AsyncMutex. Most tests
 * step an io_context by hand, so that release, abort and resumption happen in a chosen order; the
 * last one runs tasks on several threads and detects overlap through shared counters.
 */
#include "platform/runtime/async_mutex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/runtime/io_runner.h"
#include "platform/runtime/notify.h"
#include "platform/runtime/tests/support.h"

namespace nimbrel::runtime {
namespace {

using test_support::finish;
using test_support::settle;
using test_support::start;

// Takes the lock, notes `id`, releases it.
auto take_and_note(AsyncMutex& mutex, std::vector<int>& order, int id) {
  // The coroutine reads its captures through the closure, so the closure, the mutex and the vector
  // must all outlive the task.
  return [&mutex, &order, id]() -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    if (guard) order.push_back(id);
  };
}

TEST(AsyncMutex, HandsOverInArrivalOrderAndNobodyOvertakes) {
  AsyncMutex mutex;
  std::vector<int> order;
  asio::io_context context;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  for (int id = 1; id <= 4; ++id) start(context, take_and_note(mutex, order, id));
  settle(context);
  EXPECT_TRUE(order.empty());

  held->unlock();
  // Handed to waiter 1, which has not run yet: the lock is not free for a newcomer.
  EXPECT_FALSE(mutex.try_lock());
  // Task 5 arrives after the release but before waiter 1 has resumed; if it could overtake, 5
  // would not come last.
  start(context, take_and_note(mutex, order, 5));
  settle(context);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, CancelledWaiterLeavesTheQueue) {
  AsyncMutex mutex;
  std::vector<int> order;
  std::string first_answer;
  asio::io_context context;
  auto held = mutex.try_lock();
  auto first = start(context, [&]() -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    first_answer = guard ? "locked" : std::string(to_string(guard.error()));
  });
  start(context, take_and_note(mutex, order, 2));
  settle(context);

  first.abort();
  // The cancellation is fully processed while the lock is still held, so the later unlock finds
  // only the second task waiting.
  settle(context);
  EXPECT_EQ(first_answer, "cancelled");
  EXPECT_TRUE(first.is_finished());

  held->unlock();
  settle(context);
  EXPECT_EQ(order, (std::vector<int>{2}));
  EXPECT_FALSE(mutex.is_locked());
}

// The lock is handed to a waiter whose wait has just been cancelled: it must go on.
TEST(AsyncMutex, LockHandedToACancelledWaiterPassesOn) {
  AsyncMutex mutex;
  std::vector<int> order;
  std::string first_answer;
  asio::io_context context;
  auto held = mutex.try_lock();
  auto first = start(context, [&]() -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    first_answer = guard ? "locked" : std::string(to_string(guard.error()));
  });
  start(context, take_and_note(mutex, order, 2));
  settle(context);

  first.abort();
  // An io_context that ran out of work stays stopped, and run_one() would execute nothing without
  // this restart.
  context.restart();
  context.run_one();  // delivers the cancellation; the waiter has not resumed yet
  held->unlock();
  settle(context);
  EXPECT_TRUE(first.is_finished());
  // The first task never records an id, so {2} shows that the second one got the lock. A lost
  // handover would leave the vector empty and the mutex locked.
  EXPECT_EQ(order, (std::vector<int>{2}));
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, GuardReleasesOnceWhenMovedOrUnlockedEarly) {
  AsyncMutex mutex;
  {
    auto guard = mutex.try_lock();
    ASSERT_TRUE(guard);
    AsyncMutex::Guard moved = std::move(*guard);
    EXPECT_FALSE(guard->owns_lock());
    EXPECT_TRUE(mutex.is_locked());
    moved.unlock();
    EXPECT_FALSE(mutex.is_locked());
    auto again = mutex.try_lock();
    // At the closing brace `again` is destroyed first and releases the lock; `moved` and `guard`
    // follow with nothing left to release.
    EXPECT_TRUE(again);
  }
  EXPECT_FALSE(mutex.is_locked());
}

// Many threads: the critical sections, which wait inside, never overlap.
TEST(AsyncMutex, ExcludesAcrossThreads) {
  AsyncMutex mutex;
  int counter = 0;
  int inside = 0;
  bool overlapped = false;
  IoRunner runner(4);
  std::vector<TaskHandle<void>> tasks;
  for (int t = 0; t < 8; ++t) {
    // State is passed as parameters, which the coroutine frame keeps; captures would die with the
    // temporary lambda at the end of this statement.
    tasks.push_back(spawn_task(runner.executor(), [](AsyncMutex& m, int& c, int& in,
                                                     bool& over) -> asio::awaitable<void> {
      for (int i = 0; i < 100; ++i) {
        auto guard = co_await m.lock();
        // A failed lock ends the task without an exception, so it would show up as a total below
        // 800 rather than as a failed join.
        if (!guard) co_return;
        if (++in != 1) over = true;
        const int seen = c;
        const auto executor = co_await asio::this_coro::executor;
        // Suspends with the guard held, between reading and writing the counter. Without exclusion
        // two tasks could both read 5 and both write 6, losing an increment.
        co_await asio::post(executor, asio::use_awaitable);
        c = seen + 1;
        --in;
      }
    }(mutex, counter, inside, overlapped)));
  }
  // Blocks the test thread, not a runner thread, until each task has ended; only then is the
  // runner stopped.
  for (auto& task : tasks) EXPECT_TRUE(task.join_blocking());
  runner.stop();
  runner.join();
  // 8 tasks of 100 rounds each, with no update lost.
  EXPECT_EQ(counter, 800);
  EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace nimbrel::runtime
