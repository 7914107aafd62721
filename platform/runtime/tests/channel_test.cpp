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

// A batch takes what waits, in order and up to its limit, and lets the waiting sends into the
// room it frees; an empty channel parks it until a value comes; the end is closed after the
// last value.
TEST(Channel, BatchReceiveTakesWhatWaitsInOrder) {
  asio::io_context context;
  std::vector<std::string> batches;
  std::vector<int> sent;
  {
    auto [sender, receiver] = make_channel<int>(2);
    EXPECT_TRUE(sender.try_send(1));
    EXPECT_TRUE(sender.try_send(2));
    start(context, [&sent, &sender]() -> asio::awaitable<void> {
      for (int i = 3; i <= 5; ++i)
        if (co_await sender.send(i)) sent.push_back(i);
    });
    settle(context);
    EXPECT_TRUE(sent.empty());
    auto batch_once = [&, &receiver = receiver](std::size_t max) {
      return [&, max]() -> asio::awaitable<void> {
        std::vector<int> batch{99};  // cleared first
        auto got = co_await receiver.receive_batch(batch, max);
        std::string text = got ? "" : std::string(to_string(got.error()));
        for (int v : batch) text += std::to_string(v) + " ";
        batches.push_back(text);
      };
    };
    // Both buffered values, and the waiting 3 that the first freed room let in.
    start(context, batch_once(8));
    settle(context);
    // The sender went on with 4 and 5; the limit holds: one of the two.
    start(context, batch_once(1));
    settle(context);
    start(context, batch_once(8));
    settle(context);
    EXPECT_EQ(sent, (std::vector<int>{3, 4, 5}));
    // Nothing waits: parked until a value comes.
    start(context, batch_once(8));
    settle(context);
    EXPECT_EQ(batches.size(), 3u);
    EXPECT_TRUE(sender.try_send(6));
    settle(context);
    { auto gone = std::move(sender); }
    start(context, batch_once(8));
    settle(context);
  }
  EXPECT_EQ(batches, (std::vector<std::string>{"1 2 3 ", "4 ", "5 ", "6 ", "closed"}));
}

TEST(Channel, AbortedBatchReceiveTakesNoValue) {
  auto [sender, receiver] = make_channel<int>(4);
  asio::io_context context;
  std::optional<Result<void, WaitError>> answer;
  std::vector<int> batch;
  auto task = start(context, [&]() -> asio::awaitable<void> { answer = co_await receiver.receive_batch(batch, 4); });
  settle(context);
  task.abort();
  settle(context);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), WaitError::cancelled);
  EXPECT_TRUE(batch.empty());
  EXPECT_TRUE(sender.try_send(9));
  EXPECT_EQ(drain(receiver), "9 ");
}

// A runtime torn down with both ends' tasks still parked: the shutdown destroys the frames one
// by one, and the sender that goes with one of them must not wake the receiver's wait, which
// the shutdown has already taken from its channel.
TEST(Channel, ARuntimeEndedWithParkedSendersAndReceiversEndsCleanly) {
  std::optional<asio::io_context> context(std::in_place);
  {
    auto [sender, receiver] = make_channel<int>(1);
    auto [other_sender, other_receiver] = make_channel<int>(1);
    start(*context, [rx = std::move(receiver)]() mutable -> asio::awaitable<void> { (void)co_await rx.receive(); });
    start(*context, [tx = std::move(sender), rx = std::move(other_receiver)]() mutable -> asio::awaitable<void> {
      (void)co_await rx.receive();
      (void)tx.try_send(1);
    });
    settle(*context);
    context.reset();  // other_sender still open: both tasks stay parked to the end
  }
  SUCCEED();
}

}  // namespace
}  // namespace nimbrel::runtime
