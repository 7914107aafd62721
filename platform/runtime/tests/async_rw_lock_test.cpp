/*
 * Checks who AsyncRwLock lets in: readers share, a writer is alone, and waiters enter in the order
 * they queued. The tests with an io_context park coroutines through queue_up, run them with
 * settle, then release one guard at a time and read the shared entered log. A Waiter keeps its
 * guard after its coroutine has ended, so the lock stays held until the test resets that guard.
 * The last test uses the lock from tasks on an IoRunner and looks for a half-finished write.
 */
#include "platform/runtime/async_rw_lock.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <utility>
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

using test_support::settle;
using test_support::start;
using Mode = AsyncRwLock::Mode;

// A waiter that takes the lock, notes its name on entry and holds the guard
// until the test lets it go.
struct Waiter {
  std::string name;
  Mode mode;
  std::optional<AsyncRwLock::Guard> guard;
};

// The coroutine keeps references to all three arguments, so lock, waiter and entered must live as
// long as it can still run. The order of the calls is the order in which the waiters queue.
void queue_up(asio::io_context& context, AsyncRwLock& lock, Waiter& waiter,
              std::vector<std::string>& entered) {
  start(context, [&lock, &waiter, &entered]() -> asio::awaitable<void> {
    auto acquire = waiter.mode == Mode::read ? lock.read() : lock.write();
    auto guard = co_await std::move(acquire);
    if (!guard) co_return;
    entered.push_back(waiter.name);
    // Moved out of the coroutine frame, because a guard left there would release the lock as soon
    // as the coroutine ends.
    waiter.guard.emplace(std::move(*guard));
  });
}

TEST(AsyncRwLock, ReadersShareAndWritersExclude) {
  AsyncRwLock lock;
  auto r1 = lock.try_read();
  auto r2 = lock.try_read();
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(lock.readers(), 2u);
  EXPECT_FALSE(lock.try_write());
  r1->unlock();
  r2->unlock();
  auto w = lock.try_write();
  ASSERT_TRUE(w);
  EXPECT_FALSE(lock.try_read());
  EXPECT_FALSE(lock.try_write());
}

// A reader arriving while a writer waits queues behind the writer.
TEST(AsyncRwLock, WaitingWriterIsNotStarvedByNewReaders) {
  AsyncRwLock lock;
  asio::io_context context;
  std::vector<std::string> entered;
  auto reading = lock.try_read();
  Waiter writer{"w", Mode::write, {}};
  Waiter late_reader{"r", Mode::read, {}};
  queue_up(context, lock, writer, entered);
  settle(context);
  // The lock is held only by a reader here, so it is the queued writer that makes this fail.
  EXPECT_FALSE(lock.try_read());
  queue_up(context, lock, late_reader, entered);
  settle(context);
  EXPECT_TRUE(entered.empty());

  reading->unlock();
  settle(context);
  EXPECT_EQ(entered, (std::vector<std::string>{"w"}));
  writer.guard.reset();
  settle(context);
  EXPECT_EQ(entered, (std::vector<std::string>{"w", "r"}));
}

// Arrival order decides; readers next to each other at the head enter together.
TEST(AsyncRwLock, AdmitsInArrivalOrder) {
  AsyncRwLock lock;
  asio::io_context context;
  std::vector<std::string> entered;
  auto holder = lock.try_write();
  std::deque<Waiter> waiters;
  for (auto [name, mode] : {std::pair{"w1", Mode::write}, {"r1", Mode::read}, {"r2", Mode::read},
                            {"w2", Mode::write}, {"r3", Mode::read}}) {
    waiters.push_back(Waiter{name, mode, {}});
  }
  // Queued only after the deque is filled, since each coroutine refers to its element in place.
  for (auto& w : waiters) queue_up(context, lock, w, entered);
  settle(context);

  holder->unlock();
  settle(context);
  EXPECT_EQ(entered, (std::vector<std::string>{"w1"}));
  waiters[0].guard.reset();
  settle(context);
  EXPECT_EQ(entered, (std::vector<std::string>{"w1", "r1", "r2"}));
  EXPECT_EQ(lock.readers(), 2u);
  waiters[1].guard.reset();
  settle(context);
  // r2 still reads, so w2 has to wait although r1 has left: the log stays at three names.
  EXPECT_EQ(entered.size(), 3u);
  waiters[2].guard.reset();
  settle(context);
  EXPECT_EQ(entered.back(), "w2");
  waiters[3].guard.reset();
  settle(context);
  EXPECT_EQ(entered, (std::vector<std::string>{"w1", "r1", "r2", "w2", "r3"}));
}

// A cancelled writer at the head no longer holds back the readers behind it.
TEST(AsyncRwLock, CancelledWriterLetsReadersBehindItIn) {
  AsyncRwLock lock;
  asio::io_context context;
  std::vector<std::string> entered;
  auto reading = lock.try_read();
  auto writer = start(context, [&]() -> asio::awaitable<void> {
    auto guard = co_await lock.write();
    if (guard) entered.push_back("w");
  });
  Waiter reader{"r", Mode::read, {}};
  queue_up(context, lock, reader, entered);
  settle(context);
  EXPECT_TRUE(entered.empty());

  writer.abort();
  settle(context);
  EXPECT_EQ(entered, (std::vector<std::string>{"r"}));
  // The guard taken at the start and the one of the admitted reader.
  EXPECT_EQ(lock.readers(), 2u);
  reading->unlock();
  reader.guard.reset();
  EXPECT_TRUE(lock.try_write());
}

TEST(AsyncRwLock, WritersExcludeReadersAcrossThreads) {
  AsyncRwLock lock;
  int a = 0;
  int b = 0;
  bool torn = false;
  IoRunner runner(4);
  std::vector<TaskHandle<void>> tasks;
  for (int t = 0; t < 6; ++t) {
    const bool writes = t % 2 == 0;
    // The state comes in as parameters, not captures: the closure is a temporary that ends with
    // this statement, while parameters live in the coroutine frame.
    tasks.push_back(spawn_task(runner.executor(), [](AsyncRwLock& l, int& x, int& y, bool& tear,
                                                     bool writes) -> asio::awaitable<void> {
      for (int i = 0; i < 100; ++i) {
        const auto executor = co_await asio::this_coro::executor;
        if (writes) {
          auto guard = co_await l.write();
          if (!guard) co_return;
          ++x;
          // Suspends with the guard held while x is one ahead of y. A reader let in at this point
          // would see them differ and set tear.
          co_await asio::post(executor, asio::use_awaitable);
          ++y;
        } else {
          auto guard = co_await l.read();
          if (!guard) co_return;
          if (x != y) tear = true;
          co_await asio::post(executor, asio::use_awaitable);
          if (x != y) tear = true;
        }
      }
    }(lock, a, b, torn, writes)));
  }
  // Joined before the plain ints are read, and before the locals the tasks refer to go away.
  // Writers are t = 0, 2 and 4, so each counter ends at 3 * 100 = 300.
  for (auto& task : tasks) EXPECT_TRUE(task.join_blocking());
  EXPECT_EQ(a, 300);
  EXPECT_EQ(b, 300);
  EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace nimbrel::runtime
