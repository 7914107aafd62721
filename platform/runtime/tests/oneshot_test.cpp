/*
 * Drives a sender and receiver pair that carries a single value through four cases: a value
 * reaching a suspended receive, a value sent before it is asked for, a sender destroyed without
 * sending, and a receiver destroyed first. The waiting cases run the receive as a task on a
 * context polled by hand, so the task moves only inside settle.
 */
#include "platform/runtime/oneshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "platform/runtime/tests/support.h"

namespace nimbrel::runtime {
namespace {

using test_support::settle;
using test_support::start;

TEST(Oneshot, ValueReachesAWaitingReceiver) {
  auto [sender, receiver] = make_oneshot<std::unique_ptr<int>>();
  asio::io_context context;
  std::optional<Result<std::unique_ptr<int>, WaitError>> answer;
  start(context, [&]() -> asio::awaitable<void> { answer = co_await receiver.receive(); });
  settle(context);
  EXPECT_FALSE(answer);
  EXPECT_TRUE(sender.send(std::make_unique<int>(7)));
  settle(context);
  ASSERT_TRUE(answer && *answer);
  // Three layers are undone here: the optional, the Result and the unique_ptr.
  EXPECT_EQ(***answer, 7);
  // The value is gone once taken.
  EXPECT_EQ(receiver.try_receive().error(), TryRecvError::closed);
}

TEST(Oneshot, ValueSentBeforeTheReceiveIsKept) {
  auto [sender, receiver] = make_oneshot<std::string>();
  EXPECT_EQ(receiver.try_receive().error(), TryRecvError::empty);
  EXPECT_TRUE(sender.send("done"));
  EXPECT_EQ(receiver.try_receive().value(), "done");
}

TEST(Oneshot, SenderDroppedWithoutSendingClosesTheReceiver) {
  auto [sender, receiver] = make_oneshot<int>();
  asio::io_context context;
  std::optional<Result<int, WaitError>> answer;
  start(context, [&]() -> asio::awaitable<void> { answer = co_await receiver.receive(); });
  // The receive has to suspend first, so that the drop below must wake a waiter.
  settle(context);
  { auto gone = std::move(sender); }
  settle(context);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), WaitError::closed);
}

TEST(Oneshot, SendToAGoneReceiverHandsTheValueBack) {
  auto [sender, receiver] = make_oneshot<std::string>();
  EXPECT_FALSE(sender.is_closed());
  { auto gone = std::move(receiver); }
  EXPECT_TRUE(sender.is_closed());
  auto sent = sender.send("lost?");
  ASSERT_FALSE(sent);
  // A failed send returns the string as its error, so the caller does not lose it.
  EXPECT_EQ(sent.error(), "lost?");
}

}  // namespace
}  // namespace nimbrel::runtime
