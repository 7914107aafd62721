#include <gtest/gtest.h>

#include "libs/apptunnel/tunnel_stream.h"
#include "platform/runtime/tests/support.h"

namespace nimbrel::apptunnel {
namespace {

namespace asio = runtime::asio;
using namespace std::chrono_literals;
using runtime::test_support::settle;
using runtime::test_support::start;

const Ipv4Address own{{10, 72, 0, 2}};
const Ipv4Address server{{10, 72, 0, 1}};

struct Harness {
  Harness() {
    auto made = NetStack::create(context.get_executor(), own, 16, {.clock = clock, .seed = 0});
    stack.emplace(made->first);
    out.emplace(std::move(made->second));
    settle(context);
  }
  // Connections still opening time out before the context goes, so that no task is torn
  // down halfway through a wait.
  ~Harness() { advance(11s); }
  std::vector<netstack::TcpSegment> emitted() {
    std::vector<netstack::TcpSegment> segments;
    while (auto p = out->try_receive()) {
      kept.push_back(std::move(*p));
      segments.push_back(netstack::parse_packet(kept.back()).segment);
    }
    return segments;
  }
  void answer(const netstack::TcpSegment& to, std::uint8_t flags, std::span<const std::uint8_t> payload = {},
              std::uint32_t seq = 7000) {
    netstack::SegmentFields f{server, own, to.destination_port, to.source_port, seq, to.seq + to.length(), flags,
                              65535, 1340, {}, 0};
    stack->deliver(netstack::build_segment(f, payload));
    settle(context);
  }
  void advance(std::chrono::milliseconds by) {
    clock->advance(by);
    settle(context);
  }

  asio::io_context context;
  std::shared_ptr<runtime::ManualTaskClock> clock = std::make_shared<runtime::ManualTaskClock>();
  std::optional<NetStack> stack;
  std::optional<runtime::ChannelReceiver<Packet>> out;
  std::deque<Packet> kept;
};

TEST(NetStack, FirstPortComesFromTheLow16BitsOfTheSeed) {
  EXPECT_EQ(first_port(65535), 45535);
  EXPECT_EQ(first_port(19999), 59999);
  EXPECT_EQ(first_port(20000), 40000);
  EXPECT_EQ(first_port(0x1234'0000'0000'4E20ULL), 40000);
}

TEST(NetStack, RefusesAMulticastOrBroadcastOwnAddress) {
  asio::io_context context;
  for (const Ipv4Address bad : {Ipv4Address{{239, 1, 1, 1}}, Ipv4Address{{255, 255, 255, 255}}}) {
    auto made = NetStack::create(context.get_executor(), bad, 16);
    ASSERT_FALSE(made);
    EXPECT_STREQ(netstack::message(made.error()), "the tunnel's address is not a unicast address");
  }
}

TEST(NetStack, DeliveredPacketsAreTakenInOrderAndAnsweredByTheStack) {
  Harness h;
  EXPECT_TRUE(h.emitted().empty());
  h.advance(500ms);
  EXPECT_TRUE(h.emitted().empty());
  // Three segments for no socket, delivered before the task runs: three resets, in order.
  for (std::uint32_t seq : {100u, 200u, 300u}) {
    netstack::SegmentFields f{server, own, 8787, 40000, seq, 0, netstack::syn, 1000, {}, {}, 0};
    h.stack->deliver(netstack::build_segment(f, {}));
  }
  settle(h.context);
  const auto resets = h.emitted();
  ASSERT_EQ(resets.size(), 3u);
  EXPECT_EQ(resets[0].ack, 101u);
  EXPECT_EQ(resets[2].ack, 301u);
  // Another address, another version: nothing.
  netstack::SegmentFields other{server, Ipv4Address{{10, 72, 0, 9}}, 8787, 40000, 1, 0, netstack::syn, 1000, {}, {}, 0};
  h.stack->deliver(netstack::build_segment(other, {}));
  h.stack->deliver(Packet(40, 0x60));
  settle(h.context);
  EXPECT_TRUE(h.emitted().empty());
}

TEST(NetStack, InboundHoldsAtMost4096PacketsAndDropsTheNewest) {
  asio::io_context context;
  auto made = NetStack::create(context.get_executor(), own, 16, {.clock = std::make_shared<runtime::ManualTaskClock>(), .seed = 1});
  for (std::uint32_t i = 0; i < 5000; ++i) {
    netstack::SegmentFields f{server, own, 8787, 40000, i, 0, netstack::syn, 1000, {}, {}, 0};
    made->first.deliver(netstack::build_segment(f, {}));
  }
  settle(context);
  std::size_t resets = 0;
  std::uint32_t last = 0;
  while (auto p = made->second.try_receive()) {
    ++resets;
    last = netstack::parse_packet(*p).segment.ack;
  }
  EXPECT_EQ(resets, inbound_limit);
  EXPECT_EQ(last, 4096u);
}

TEST(NetStack, ThePollTaskEndsWhenItsHoldersOrItsReceiverAreGone) {
  Harness h;
  h.out.reset();  // the driver is gone: the next emitted packet ends the task
  netstack::SegmentFields f{server, own, 8787, 40000, 1, 0, netstack::syn, 1000, {}, {}, 0};
  h.stack->deliver(netstack::build_segment(f, {}));
  settle(h.context);
  h.stack->deliver(netstack::build_segment(f, {}));
  settle(h.context);
  EXPECT_EQ(h.stack->record()->inbound.size(), 1u);

  Harness g;
  std::weak_ptr<NetStackRecord> record = g.stack->record();
  g.stack.reset();
  g.advance(500ms);
  EXPECT_TRUE(record.expired());
  auto closed = g.out->try_receive();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), runtime::TryRecvError::closed);
}

asio::awaitable<Result<TunnelStream, StreamError>> open(NetStack stack, Ipv4Address to, std::uint16_t port) {
  co_return co_await TunnelStream::connect(std::move(stack), to, port);
}

TEST(TunnelStream, PortsRunOnAndRoundAndAPortInUseIsSkipped) {
  Harness h;
  auto& core = h.stack->record()->core;
  core.next_port = 64999;
  auto a = start(h.context, [&] { return open(*h.stack, server, 80); });
  auto b = start(h.context, [&] { return open(*h.stack, server, 80); });
  settle(h.context);
  auto syns = h.emitted();
  ASSERT_EQ(syns.size(), 2u);
  EXPECT_EQ(syns[0].source_port, 64999);
  EXPECT_EQ(syns[1].source_port, 65000);
  EXPECT_EQ(core.next_port, 40000);
  // A full round later 64999 is still held by the first connection: it is skipped.
  core.next_port = 64999;
  auto c = start(h.context, [&] { return open(*h.stack, server, 80); });
  settle(h.context);
  EXPECT_EQ(h.emitted().at(0).source_port, 40000);

  auto bad = start(h.context, [&] { return open(*h.stack, Ipv4Address{}, 80); });
  auto zero = start(h.context, [&] { return open(*h.stack, server, 0); });
  settle(h.context);
  ASSERT_TRUE(bad.is_finished());
  auto refused = bad.try_join();
  ASSERT_FALSE(**refused);
  EXPECT_EQ((**refused).error().kind, StreamErrorKind::invalid_input);
  EXPECT_EQ((**refused).error().message(), "connect: unaddressable destination");
  EXPECT_FALSE(**zero.try_join());
  EXPECT_EQ(core.next_port, 40003);  // both still took a port
}

TEST(TunnelStream, AnOpenWithoutAnswerTimesOutAfter10SecondsAndIsReaped) {
  Harness h;
  auto a = start(h.context, [&] { return open(*h.stack, server, 80); });
  settle(h.context);
  h.advance(9999ms);
  EXPECT_FALSE(a.is_finished());
  h.advance(1ms);
  ASSERT_TRUE(a.is_finished());
  auto outcome = a.try_join();
  EXPECT_EQ((**outcome).error().message(), "the tunnel connection timed out");
  h.advance(1ms);
  EXPECT_EQ(h.stack->record()->core.stack.socket_count(), 0u);
}

TEST(TunnelStream, RefusedResetAndWritesPastTheBuffer) {
  Harness h;
  auto a = start(h.context, [&] { return open(*h.stack, server, 80); });
  settle(h.context);
  h.answer(h.emitted().at(0), netstack::rst | netstack::ack, {}, 0);
  auto refused = a.try_join();
  ASSERT_TRUE(refused);
  EXPECT_EQ((**refused).error().message(), "the tunnel connection was refused");

  auto b = start(h.context, [&] { return open(*h.stack, server, 80); });
  settle(h.context);
  const auto syn = h.emitted().at(0);
  h.answer(syn, netstack::syn | netstack::ack);
  auto opened = b.try_join();
  ASSERT_TRUE(opened && **opened);
  TunnelStream stream = std::move(**std::move(*opened));
  std::vector<std::uint8_t> big(300000, 1);
  auto wrote = start(h.context, [&]() -> asio::awaitable<std::size_t> { co_return (co_await stream.write(big)).value_or(0); });
  settle(h.context);
  EXPECT_EQ(*wrote.try_join(), 262144u);
  // An exact reset: reads end, was_reset tells it, writes fail.
  netstack::SegmentFields f{server, own, 80, syn.source_port, 7001, 0, netstack::rst, 0, {}, {}, 0};
  h.stack->deliver(netstack::build_segment(f, {}));
  settle(h.context);
  std::vector<std::uint8_t> buffer(10);
  auto read = start(h.context, [&]() -> asio::awaitable<std::size_t> { co_return co_await stream.read(buffer); });
  settle(h.context);
  EXPECT_EQ(*read.try_join(), 0u);
  EXPECT_TRUE(stream.was_reset());
  auto again = start(h.context, [&]() -> asio::awaitable<std::string> {
    auto r = co_await stream.write(buffer);
    co_return r ? "" : r.error().message();
  });
  settle(h.context);
  EXPECT_EQ(*again.try_join(), "the tunnel connection is closed");
}

}  // namespace
}  // namespace nimbrel::apptunnel
