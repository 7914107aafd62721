/*
 * Checks a broadcast channel in which each receiver reads at its own position and sees the values
 * sent after it subscribed. Most tests send first and then use drain, which turns the answers of
 * try_receive into one string and so shows values, lag and closing in order. The tests that wait
 * run receive in a coroutine and call settle between steps, so that the receiver has reacted
 * before the next check. Letting an end go is done by moving it into a local of an inner block.
 */
#include "platform/runtime/broadcast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "platform/runtime/tests/support.h"

namespace nimbrel::runtime {
namespace {

using test_support::settle;
using test_support::start;

// What a receiver gets, one line per answer: the value, "lagged N" or "closed".
std::string drain(BroadcastReceiver<int>& rx) {
  std::string out;
  for (;;) {
    auto got = rx.try_receive();
    if (got) {
      out += std::to_string(*got) + " ";
    } else if (got.error().kind == BroadcastError::Kind::lagged) {
      out += "lagged " + std::to_string(got.error().missed) + " ";
    } else {
      // An empty channel adds nothing, so "1 2 " means that a sender is still there and "3 closed"
      // that none is.
      if (got.error().kind == BroadcastError::Kind::closed) out += "closed";
      return out;
    }
  }
}

TEST(Broadcast, EveryReceiverGetsEveryValueInOrder) {
  auto [sender, first] = make_broadcast<int>(8);
  auto second = sender.subscribe();
  // The result is the number of receivers the value went to, here first and second.
  EXPECT_EQ(sender.send(1), 2u);
  EXPECT_EQ(sender.send(2), 2u);
  EXPECT_EQ(drain(first), "1 2 ");
  sender.send(3);
  EXPECT_EQ(drain(first), "3 ");
  EXPECT_EQ(drain(second), "1 2 3 ");
}

TEST(Broadcast, ReceiverStartsAtTheCurrentEnd) {
  auto [sender, first] = make_broadcast<int>(8);
  sender.send(1);
  auto late = sender.subscribe();
  // Starts at the end too, not at the position of first, which still has the 1 unread.
  auto again = first.resubscribe();
  sender.send(2);
  EXPECT_EQ(drain(late), "2 ");
  EXPECT_EQ(drain(again), "2 ");
  EXPECT_EQ(drain(first), "1 2 ");
}

TEST(Broadcast, ValueSentWithoutReceiversIsDropped) {
  auto [sender, receiver] = make_broadcast<int>(4);
  { auto gone = std::move(receiver); }
  // The receiver ended with the inner block, although its name is still in scope.
  EXPECT_EQ(sender.receiver_count(), 0u);
  EXPECT_EQ(sender.send(1), 0u);
  auto later = sender.subscribe();
  sender.send(2);
  EXPECT_EQ(drain(later), "2 ");
}

// A receiver that falls behind by more than the capacity is told, once, how
// many values it lost and goes on with the oldest value still held.
TEST(Broadcast, LaggedReceiverLearnsExactlyHowManyItMissed) {
  struct Case {
    std::size_t capacity;
    int sent;
    std::uint64_t missed;
  };
  // With capacity 4 and 7 sent, the channel holds 4 to 7: 3 are missed, the first value read is 3
  // + 1 = 4, and 7 - 3 = 4 values arrive. Sending exactly the capacity loses nothing; one more
  // loses one.
  for (const Case c : {Case{4, 4, 0}, Case{4, 5, 1}, Case{4, 7, 3}, Case{1, 3, 2},
                       Case{4096, 4097, 1}}) {
    SCOPED_TRACE(std::to_string(c.capacity) + " " + std::to_string(c.sent));
    auto [sender, receiver] = make_broadcast<int>(c.capacity);
    for (int i = 1; i <= c.sent; ++i) sender.send(i);
    std::vector<int> values;
    std::uint64_t missed = 0;
    int lagged_answers = 0;
    for (;;) {
      auto got = receiver.try_receive();
      if (got) {
        values.push_back(*got);
      } else if (got.error().kind == BroadcastError::Kind::lagged) {
        missed = got.error().missed;
        ++lagged_answers;
      } else {
        break;
      }
    }
    EXPECT_EQ(missed, c.missed);
    // Without a loss there must be no lagged answer at all, not one that reports 0.
    EXPECT_EQ(lagged_answers, c.missed ? 1 : 0);
    ASSERT_EQ(values.size(), static_cast<std::size_t>(c.sent) - c.missed);
    EXPECT_EQ(values.front(), static_cast<int>(c.missed) + 1);
    EXPECT_EQ(values.back(), c.sent);
  }
}

TEST(Broadcast, ClosedOnlyAfterTheLastSenderAndTheHeldValues) {
  auto [sender, receiver] = make_broadcast<int>(4);
  // A copy counts as a sender of its own, so the channel stays open when the first one goes.
  auto other = sender;
  sender.send(1);
  { auto gone = std::move(sender); }
  other.send(2);
  EXPECT_EQ(drain(receiver), "1 2 ");
  other.send(3);
  { auto gone = std::move(other); }
  EXPECT_EQ(drain(receiver), "3 closed");
  // Closed is a lasting state: asking again gives the same answer.
  EXPECT_EQ(drain(receiver), "closed");
}

TEST(Broadcast, ChannelWhoseSenderIsGoneAnswersClosedAtOnce) {
  auto [sender, receiver] = make_broadcast<int>(1);
  asio::io_context context;
  { auto gone = std::move(sender); }
  auto task = start(context, [&]() -> asio::awaitable<Result<int, BroadcastError>> {
    co_return co_await receiver.receive();
  });
  auto answer = test_support::finish(context, task);
  ASSERT_TRUE(answer);
  // The results are nested: the check above covers the task, this one the answer of receive().
  EXPECT_EQ(answer->error().kind, BroadcastError::Kind::closed);
}

TEST(Broadcast, WaitingReceiversWakeForEachValueAndAtTheClose) {
  auto [sender, receiver] = make_broadcast<int>(4);
  asio::io_context context;
  std::vector<std::string> answers;
  start(context, [&]() -> asio::awaitable<void> {
    for (;;) {
      auto got = co_await receiver.receive();
      if (!got) {
        answers.push_back(got.error().kind == BroadcastError::Kind::closed ? "closed" : "other");
        co_return;
      }
      answers.push_back(std::to_string(*got));
    }
  });
  settle(context);
  sender.send(1);
  settle(context);
  EXPECT_EQ(answers, (std::vector<std::string>{"1"}));
  // Both sends and the close happen before the context runs again, so the receiver must still find
  // 2 and 3 ahead of the close.
  sender.send(2);
  sender.send(3);
  { auto gone = std::move(sender); }
  settle(context);
  EXPECT_EQ(answers, (std::vector<std::string>{"1", "2", "3", "closed"}));
}

TEST(Broadcast, AbortInterruptsAReceive) {
  auto [sender, receiver] = make_broadcast<int>(4);
  asio::io_context context;
  std::optional<BroadcastError::Kind> error;
  auto task = start(context, [&]() -> asio::awaitable<void> {
    auto got = co_await receiver.receive();
    if (!got) error = got.error().kind;
  });
  settle(context);
  task.abort();
  settle(context);
  // The abort reaches the coroutine as an error value of receive(), so the code after the co_await
  // still runs and can record it.
  EXPECT_EQ(error, BroadcastError::Kind::cancelled);
  sender.send(1);
  // The interrupted wait left the receiver usable and took no value.
  EXPECT_EQ(drain(receiver), "1 ");
}

}  // namespace
}  // namespace nimbrel::runtime
