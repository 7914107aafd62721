#include "platform/runtime/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "platform/runtime/notify.h"
#include "platform/runtime/tests/support.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::runtime {
namespace {

using test_support::finish;
using test_support::settle;
using test_support::start;

TEST(BlockingPool, GivesTheResultToTheAwaitingCoroutineOnItsOwnThread) {
  asio::io_context context;
  BlockingPool pool(2);
  const auto caller = std::this_thread::get_id();
  std::thread::id job_thread;
  std::thread::id resumed_on;
  auto task = start(context, [&]() -> asio::awaitable<Result<std::unique_ptr<int>, JoinError>> {
    auto result = co_await pool.run([&] {
      job_thread = std::this_thread::get_id();
      return std::make_unique<int>(42);
    });
    resumed_on = std::this_thread::get_id();
    co_return result;
  });
  auto outcome = finish(context, task);
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(***outcome, 42);
  EXPECT_NE(job_thread, caller);
  EXPECT_EQ(resumed_on, caller);
}

// The awaiting side may tear its runtime down as soon as the result arrives;
// the pool thread must not touch the runtime after handing the result over
// (the sanitizer builds report a use after free if it does).
TEST(BlockingPool, RuntimeMayGoAsSoonAsTheResultArrives) {
  BlockingPool pool(4);
  for (int round = 0; round < 200; ++round) {
    auto context = std::make_unique<asio::io_context>();
    std::optional<Result<Result<int, JoinError>, TaskError>> outcome;
    {
      auto task = start(*context, [&]() -> asio::awaitable<Result<int, JoinError>> {
        co_return co_await pool.run([round] { return round; });
      });
      outcome = finish(*context, task);
    }
    context.reset();
    ASSERT_TRUE(*outcome && **outcome);
    ASSERT_EQ(***outcome, round);
  }
}

// What a job captured is gone when its awaiter resumes, however slowly it goes: the awaiter
// may count on holding the last reference to what it shared with the job.
TEST(BlockingPool, TheJobsCapturesEndBeforeItsAwaiterResumes) {
  asio::io_context context;
  BlockingPool pool(1);
  struct SlowToEnd {
    explicit SlowToEnd(std::atomic<bool>* flag) : ended(flag) {}
    std::atomic<bool>* ended;
    ~SlowToEnd() {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ended->store(true);
    }
  };
  std::atomic<bool> ended{false};
  auto task = start(context, [&]() -> asio::awaitable<bool> {
    auto job = [kept = std::make_shared<SlowToEnd>(&ended)] { return kept != nullptr; };
    auto result = co_await pool.run(std::move(job));
    co_return result && *result && ended.load();
  });
  auto outcome = finish(context, task);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
}

struct NotAnException {};

TEST(BlockingPool, ExceptionsInAJobBecomeValues) {
  asio::io_context context;
  BlockingPool pool(1);
  auto task = start(context, [&]() -> asio::awaitable<std::string> {
    auto failed = co_await pool.run([]() -> int { throw std::runtime_error("disk on fire"); });
    auto odd = co_await pool.run([] { throw NotAnException{}; });
    auto fine = co_await pool.run([] {});
    std::string out;
    if (!failed && failed.error().kind == JoinError::Kind::failed) out += failed.error().message();
    if (!odd) out += " / " + odd.error().message();
    if (fine) out += " / fine";
    co_return out;
  });
  auto outcome = finish(context, task);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, "disk on fire / unknown exception / fine");
}

TEST(BlockingPool, JobThatNeverRanBecauseThePoolStoppedIsCancelled) {
  asio::io_context context;
  std::optional<BlockingPool> pool(std::in_place, 1);
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::optional<Result<int, JoinError>> first;
  std::optional<Result<int, JoinError>> second;
  start(context, [&]() -> asio::awaitable<void> {
    auto job = [&started, released] {
      started.set_value();
      released.wait();
      return 1;
    };
    first = co_await pool->run(std::move(job));
  });
  start(context, [&]() -> asio::awaitable<void> { second = co_await pool->run([] { return 2; }); });
  settle(context);
  started.get_future().wait();
  pool->stop();
  release.set_value();
  pool.reset();
  context.restart();
  context.run();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->value(), 1);
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error().kind, JoinError::Kind::cancelled);
}

// The job may use what the awaiting task owns: an abort waits for the job to end.
TEST(BlockingPool, AbortedTaskStillWaitsForItsJob) {
  asio::io_context context;
  BlockingPool pool(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  bool job_done = false;
  bool resumed = false;
  auto task = start(context, [&]() -> asio::awaitable<void> {
    auto job = [released, &job_done] {
      released.wait();
      job_done = true;
    };
    co_await pool.run(std::move(job));
    resumed = true;
    co_await sleep_for(std::chrono::hours(1));
  });
  settle(context);
  task.abort();
  settle(context);
  EXPECT_FALSE(task.is_finished());
  release.set_value();
  auto outcome = finish(context, task);
  EXPECT_TRUE(job_done);
  EXPECT_TRUE(resumed);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, TaskError::Kind::aborted);
}

// Counted by the pool, not the process: a thread of an earlier test may still be ending.
TEST(BlockingPool, StartsItsThreadsWithTheFirstJob) {
  asio::io_context context;
  BlockingPool pool(3);
  EXPECT_EQ(pool.threads_started(), 0u);
  const auto caller = std::this_thread::get_id();
  auto task = start(context, [&]() -> asio::awaitable<bool> {
    auto job = [caller] { return std::this_thread::get_id() != caller; };
    auto answer = co_await pool.run(std::move(job));
    co_return answer && *answer;
  });
  auto outcome = finish(context, task);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(pool.threads_started(), 3u);
}

// A job handed to the stopped pool ends as cancelled and never runs.
void expect_cancelled_unrun(asio::io_context& context, BlockingPool& pool) {
  bool ran = false;
  auto task = start(context, [&]() -> asio::awaitable<Result<int, JoinError>> {
    auto job = [&ran] {
      ran = true;
      return 1;
    };
    co_return co_await pool.run(std::move(job));
  });
  auto outcome = finish(context, task);
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().kind, JoinError::Kind::cancelled);
  EXPECT_FALSE(ran);
}

TEST(BlockingPool, JobAfterStopOfAPoolThatNeverStartedIsCancelledUnrun) {
  asio::io_context context;
  BlockingPool pool(2);
  pool.stop();
  expect_cancelled_unrun(context, pool);
  EXPECT_EQ(pool.threads_started(), 0u);
  pool.join();  // nothing to wait for
}

// On the awaiting runtime: the job runs on the thread that runs the runtime, as a handler of
// its own (not inside the call that hands it in), and no thread starts; after stop() a job
// ends as cancelled, unrun.
TEST(BlockingPool, OnTheAwaitingRuntimeJobsRunOnItsThreadAndStartNone) {
  asio::io_context context;
  BlockingPool pool(BlockingPool::OnAwaitingRuntime{});
  const auto caller = std::this_thread::get_id();
  std::vector<std::string> order;
  auto task = start(context, [&]() -> asio::awaitable<bool> {
    auto job = [&] {
      order.push_back("job");
      return std::this_thread::get_id() == caller;
    };
    auto on_caller = co_await pool.run(std::move(job));
    order.push_back("resumed");
    co_return on_caller && *on_caller;
  });
  // Ready before the job is handed in: it runs first when the job waits its turn.
  auto other = start(context, [&]() -> asio::awaitable<void> {
    order.push_back("other");
    co_return;
  });
  auto outcome = finish(context, task);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(order, (std::vector<std::string>{"other", "job", "resumed"}));
  EXPECT_EQ(pool.threads_started(), 0u);

  pool.stop();
  expect_cancelled_unrun(context, pool);
}

}  // namespace
}  // namespace nimbrel::runtime
