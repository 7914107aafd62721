/*
 * Checks how Notify hands out wake-ups: one goes to the oldest waiter, or is stored as a single
 * permit when nobody waits. Coroutines from wait_and_note log their id once woken, and
 * try_notified shows whether a permit is left.
 */
#include "platform/runtime/notify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "platform/runtime/tests/support.h"

namespace nimbrel::runtime {
namespace {

using test_support::settle;
using test_support::start;

auto wait_and_note(Notify& notify, std::vector<int>& woken, int id) {
  return [&notify, &woken, id]() -> asio::awaitable<void> {
    // A cancelled wait gives an error and logs nothing, so woken holds only real wake-ups.
    if (co_await notify.notified()) woken.push_back(id);
  };
}

TEST(Notify, NotifiesWithNobodyWaitingStoreOnePermit) {
  Notify notify;
  asio::io_context context;
  std::vector<int> woken;
  notify.notify_one();
  notify.notify_one();
  notify.notify_one();
  // The three calls left one permit: waiter 1 takes it and waiter 2 parks until the next
  // notify_one.
  start(context, wait_and_note(notify, woken, 1));
  start(context, wait_and_note(notify, woken, 2));
  settle(context);
  EXPECT_EQ(woken, (std::vector<int>{1}));

  notify.notify_one();
  settle(context);
  EXPECT_EQ(woken, (std::vector<int>{1, 2}));
  EXPECT_FALSE(notify.try_notified());
}

TEST(Notify, WakesOneWaiterAtATimeOldestFirst) {
  Notify notify;
  asio::io_context context;
  std::vector<int> woken;
  for (int id = 1; id <= 3; ++id) start(context, wait_and_note(notify, woken, id));
  settle(context);
  notify.notify_one();
  settle(context);
  EXPECT_EQ(woken, (std::vector<int>{1}));
  // Two calls before the context runs must reach two different waiters, 2 and 3.
  notify.notify_one();
  notify.notify_one();
  settle(context);
  EXPECT_EQ(woken, (std::vector<int>{1, 2, 3}));
  // Waking a waiter stores nothing.
  EXPECT_FALSE(notify.try_notified());
}

TEST(Notify, CancelledWaiterLosesNoWakeUp) {
  Notify notify;
  asio::io_context context;
  std::string answer;
  auto waiting = start(context, [&]() -> asio::awaitable<void> {
    auto result = co_await notify.notified();
    answer = result ? "notified" : std::string(to_string(result.error()));
  });
  settle(context);
  waiting.abort();
  settle(context);
  EXPECT_EQ(answer, "cancelled");
  // The aborted waiter has left the queue, so this call finds nobody and stores a permit.
  notify.notify_one();
  EXPECT_TRUE(notify.try_notified());
}

// The wake-up reaches a waiter whose wait was cancelled in the same moment: it is passed on.
TEST(Notify, WakeUpOfAJustCancelledWaiterIsKept) {
  Notify notify;
  asio::io_context context;
  std::vector<int> woken;
  auto first = start(context, wait_and_note(notify, woken, 1));
  settle(context);
  first.abort();
  // A context that ran out of work counts as stopped, and run_one would return at once without
  // this.
  context.restart();
  context.run_one();  // delivers the cancellation; the waiter has not resumed yet
  notify.notify_one();
  settle(context);
  EXPECT_TRUE(woken.empty());
  // The wake-up was not used up by the cancelled wait but is there for the next caller.
  EXPECT_TRUE(notify.try_notified());
}

}  // namespace
}  // namespace nimbrel::runtime
