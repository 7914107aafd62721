/*
 * Covers the life of a spawned task: how its value, exception or abort becomes the outcome, and
 * what joining, aborting or dropping its handle does to it. The tasks run on a context that the
 * test polls, with a Notify holding them at a chosen point until the test lets them go on. The
 * last two cases use IoRunner, whose block_on runs a coroutine on its own threads, or on the
 * calling thread when it has none.
 */
#include "platform/runtime/task.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "platform/runtime/io_runner.h"
#include "platform/runtime/notify.h"
#include "platform/runtime/tests/support.h"

namespace nimbrel::runtime {
namespace {

using test_support::finish;
using test_support::settle;
using test_support::start;

TEST(Task, JoinGivesTheResult) {
  asio::io_context context;
  Notify go;
  auto worker = start(context, [&]() -> asio::awaitable<int> {
    co_await go.notified();
    co_return 7;
  });
  auto joiner = start(context, [&]() -> asio::awaitable<int> {
    auto r = co_await worker.join();
    // -1 marks a failed join, so only a joined 7 can give the expected 14.
    co_return r ? *r * 2 : -1;
  });
  settle(context);
  EXPECT_FALSE(worker.is_finished());
  go.notify_one();
  auto outcome = finish(context, joiner);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, 14);
}

TEST(Task, ExceptionLeavingTheTaskIsItsOutcome) {
  asio::io_context context;
  auto task = start(context, []() -> asio::awaitable<void> {
    throw std::runtime_error("broken");
    // Never reached, but it makes the lambda a coroutine; without it the body would be a plain
    // function.
    co_return;
  });
  auto outcome = finish(context, task);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, TaskError::Kind::failed);
  EXPECT_EQ(outcome.error().message(), "broken");
}

TEST(Task, AbortInterruptsTheWaitAndEndsTheTask) {
  asio::io_context context;
  Notify never;
  std::string reached;
  auto task = start(context, [&]() -> asio::awaitable<void> {
    // An abort shows up here as an error value and not as an exception, so the body goes on to the
    // next line.
    auto woken = co_await never.notified();
    reached = woken ? "woken" : "cancelled";
    // The cancellation still holds after the first wait has reported it: this wait does not return
    // to the body, and the task ends as aborted with reached left at "cancelled".
    co_await never.notified();
    reached = "past the second wait";
  });
  settle(context);
  task.abort();
  auto outcome = finish(context, task);
  EXPECT_EQ(reached, "cancelled");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, TaskError::Kind::aborted);
}

TEST(Task, AbortBeforeTheFirstStepRunsNothing) {
  asio::io_context context;
  bool ran = false;
  auto task = start(context, [&]() -> asio::awaitable<void> {
    ran = true;
    co_return;
  });
  // The context has not run yet, so the task is spawned but its body has not begun.
  task.abort();
  auto outcome = finish(context, task);
  EXPECT_FALSE(ran);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, TaskError::Kind::aborted);
}

TEST(Task, AbortAfterTheEndKeepsTheResult) {
  asio::io_context context;
  auto task = start(context, []() -> asio::awaitable<int> { co_return 3; });
  settle(context);
  task.abort();
  settle(context);
  // Two layers: the optional says whether the task has finished, the Result inside it whether it
  // succeeded.
  auto outcome = task.try_join();
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(**outcome, 3);
}

TEST(Task, CancelledJoinLeavesTheTaskRunning) {
  asio::io_context context;
  Notify go;
  auto worker = start(context, [&]() -> asio::awaitable<int> {
    co_await go.notified();
    co_return 1;
  });
  std::optional<TaskError::Kind> join_error;
  auto joiner = start(context, [&]() -> asio::awaitable<void> {
    auto r = co_await worker.join();
    if (!r) join_error = r.error().kind;
  });
  settle(context);
  // Aborts only the task that waits in join; the worker stays suspended on its Notify.
  joiner.abort();
  settle(context);
  // The kind tells the two apart: cancelled means that this join was interrupted, while aborted
  // would be the outcome of the worker itself.
  EXPECT_EQ(join_error, TaskError::Kind::cancelled);
  go.notify_one();
  auto outcome = finish(context, worker);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, 1);
}

TEST(Task, DroppedHandleLeavesTheTaskRunning) {
  asio::io_context context;
  Notify go;
  bool done = false;
  { auto dropped = start(context, [&]() -> asio::awaitable<void> {
      co_await go.notified();
      done = true;
    });
  }
  // The handle was destroyed before the task's first step, so the task must be kept alive by
  // something other than its handle.
  settle(context);
  go.notify_one();
  settle(context);
  EXPECT_TRUE(done);
}

TEST(Task, DetachedTaskSwallowsItsException) {
  asio::io_context context;
  // The lambda object dies at the end of this statement while its coroutine runs later; that works
  // because it captures nothing.
  spawn_detached(context.get_executor(), []() -> asio::awaitable<void> {
    throw std::runtime_error("nobody listens");
    co_return;
  }());
  EXPECT_NO_THROW(context.run());
}

TEST(IoRunner, BlockOnWithThreadsRunsElsewhere) {
  IoRunner runner(2);
  const auto caller = std::this_thread::get_id();
  auto outcome = runner.block_on([]() -> asio::awaitable<std::thread::id> {
    co_return std::this_thread::get_id();
  }());
  ASSERT_TRUE(outcome);
  EXPECT_NE(*outcome, caller);
  runner.stop();
  runner.join();
  // After stop and join no thread is left to run the coroutine, so block_on must answer a failure
  // instead of waiting forever.
  EXPECT_FALSE(runner.block_on([]() -> asio::awaitable<int> { co_return 1; }()));
}

TEST(IoRunner, BlockOnWithoutThreadsRunsOnTheCaller) {
  Notify never;  // outlives the runner, which still holds the stopped task
  IoRunner runner(0);
  const auto caller = std::this_thread::get_id();
  // The second round shows that block_on can drive the context again after an earlier call has
  // finished.
  for (int round = 0; round < 2; ++round) {
    auto outcome = runner.block_on([]() -> asio::awaitable<std::thread::id> {
      co_return std::this_thread::get_id();
    }());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, caller);
  }
  // The runner and the notify are parameters and not captures: the runner holds this coroutine
  // after the call, when the lambda object is already gone, and parameters live in the coroutine's
  // frame.
  auto stopping = runner.block_on([](IoRunner& r, Notify& n) -> asio::awaitable<int> {
    r.stop();
    // Nobody signals this notify, so block_on can return only because of the stop above.
    co_await n.notified();
    co_return 1;
  }(runner, never));
  ASSERT_FALSE(stopping);
  EXPECT_EQ(stopping.error().kind, TaskError::Kind::aborted);
}

}  // namespace
}  // namespace nimbrel::runtime
