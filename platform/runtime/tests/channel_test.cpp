#include "platform/runtime/channel.h"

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

// Everything the receiver can take now: values, then "closed" when closed.
std::string drain(ChannelReceiver<int>& rx) {
  std::string out;
  for (;;) {
    auto got = rx.try_receive();
    if (!got) {
      if (got.error() == TryRecvError::closed) out += "closed";
      return out;
    }
    out += std::to_string(*got) + " ";
  }
}

TEST(Channel, TrySendAnswersFullAtCapacity) {
  auto [sender, receiver] = make_channel<int>(2);
  EXPECT_TRUE(sender.try_send(1));
  EXPECT_TRUE(sender.try_send(2));
  EXPECT_EQ(sender.try_send(3).error(), TrySendError::full);
  EXPECT_EQ(drain(receiver), "1 2 ");
  EXPECT_TRUE(sender.try_send(4));
  EXPECT_EQ(drain(receiver), "4 ");
}

TEST(Channel, SendWaitsForRoomInArrivalOrder) {
  auto [sender, receiver] = make_channel<int>(1);
  asio::io_context context;
  std::vector<std::string> steps;
  auto send_all = [&](int from) {
    return [&steps, &sender, from]() -> asio::awaitable<void> {
      for (int i = from; i < from + 2; ++i) {
        if (co_await sender.send(i)) steps.push_back("sent " + std::to_string(i));
      }
    };
  };
  start(context, send_all(1));
  start(context, send_all(10));
  settle(context);
  EXPECT_EQ(steps, (std::vector<std::string>{"sent 1"}));
  // Queued sends: 2 (first task), then 10. Every value taken lets the oldest in.
  std::vector<int> received;
  for (int round = 0; round < 4; ++round) {
    received.push_back(receiver.try_receive().value());
    settle(context);
  }
  EXPECT_EQ(received, (std::vector<int>{1, 2, 10, 11}));
  EXPECT_EQ(steps, (std::vector<std::string>{"sent 1", "sent 2", "sent 10", "sent 11"}));
  EXPECT_EQ(receiver.try_receive().error(), TryRecvError::empty);
}

// The values already sent still arrive after the last sender is gone, also
// those whose send was still waiting for room.
TEST(Channel, ValuesSentBeforeTheLastSenderLeftStillArrive) {
  asio::io_context context;
  std::vector<std::string> answers;
  {
    auto [sender, receiver] = make_channel<int>(2);
    auto copy = sender;
    EXPECT_TRUE(sender.try_send(1));
    EXPECT_TRUE(copy.try_send(2));
    start(context, [sender = std::move(sender)]() mutable -> asio::awaitable<void> {
      co_await sender.send(3);
    });
    settle(context);
    { auto gone = std::move(copy); }
    start(context, [&answers, receiver = std::move(receiver)]() mutable -> asio::awaitable<void> {
      for (;;) {
        auto got = co_await receiver.receive();
        if (!got) {
          answers.push_back(std::string(to_string(got.error())));
          co_return;
        }
        answers.push_back(std::to_string(*got));
      }
    });
  }
  settle(context);
  EXPECT_EQ(answers, (std::vector<std::string>{"1", "2", "3", "closed"}));
}

TEST(Channel, SendsFailOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_channel<int>(1);
  asio::io_context context;
  EXPECT_TRUE(sender.try_send(1));
  std::optional<Result<void, WaitError>> waiting_send;
  start(context, [&]() -> asio::awaitable<void> { waiting_send = co_await sender.send(2); });
  settle(context);
  EXPECT_FALSE(waiting_send);
  { auto gone = std::move(receiver); }
  settle(context);
  ASSERT_TRUE(waiting_send);
  EXPECT_EQ(waiting_send->error(), WaitError::closed);
  EXPECT_TRUE(sender.is_closed());
  EXPECT_EQ(sender.try_send(3).error(), TrySendError::closed);
}

TEST(Channel, AbortedReceiveTakesNoValue) {
  auto [sender, receiver] = make_channel<int>(4);
  asio::io_context context;
  std::optional<Result<int, WaitError>> answer;
  auto task = start(context, [&]() -> asio::awaitable<void> {
    answer = co_await receiver.receive();
  });
  settle(context);
  task.abort();
  settle(context);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), WaitError::cancelled);
  EXPECT_TRUE(sender.try_send(9));
  EXPECT_EQ(drain(receiver), "9 ");
}

}  // namespace
}  // namespace nimbrel::runtime
