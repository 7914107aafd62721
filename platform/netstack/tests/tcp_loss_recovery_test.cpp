// Selective acknowledgements both ways, the recovery that resends exactly the holes, RACK's
// timer, CUBIC's window and the windows that grow with the path.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "platform/netstack/cubic.h"
#include "platform/netstack/tcp_sequence.h"
#include "platform/netstack/tests/scripted_peer.h"

namespace nimbrel::netstack::test {
namespace {

constexpr std::uint32_t mss = 1340;
constexpr std::uint32_t first = 5001;  // our first data byte

std::uint32_t segment(std::uint32_t k) { return first + k * mss; }  // the start of our k-th segment

TEST(SackOption, BlocksAndPermissionAreWrittenAsRfc2018LaysThemOutAndReadBack) {
  const std::vector<SackBlock> blocks = {{0x01020304, 0x05060708}, {10, 20}, {30, 40}, {50, 60}};
  SegmentFields f{own, peer, 1, 2, 100, 200, ack, 1000, {}, {}, 0};
  f.sack = blocks;
  const Packet p = build_segment(f, {});
  // NOP, NOP, kind 5, length 2 + 8 * 4, then the edges in network order.
  ASSERT_EQ(p.size(), 20u + 20 + 36);
  EXPECT_EQ(p[32] >> 4, 14);  // data offset: 56 bytes of TCP header
  const std::vector<std::uint8_t> start(p.begin() + 40, p.begin() + 52);
  EXPECT_EQ(start, (std::vector<std::uint8_t>{1, 1, 5, 34, 1, 2, 3, 4, 5, 6, 7, 8}));
  const auto parsed = parse_packet(p);
  ASSERT_EQ(parsed.verdict, PacketVerdict::tcp);
  EXPECT_EQ(std::vector(parsed.segment.sack_blocks().begin(), parsed.segment.sack_blocks().end()), blocks);
  EXPECT_FALSE(parsed.segment.sack_permitted);

  SegmentFields syn_fields{own, peer, 1, 2, 100, 0, syn, 1000, 1340, 7, 0};
  syn_fields.sack_permitted = true;
  const auto syn_parsed = parse_packet(build_segment(syn_fields, {}));
  EXPECT_TRUE(syn_parsed.segment.sack_permitted);
  EXPECT_EQ(syn_parsed.segment.mss, 1340);
  EXPECT_EQ(syn_parsed.segment.window_scale, 7);
  EXPECT_EQ(syn_parsed.segment.sack_count, 0);
}

TEST(SackOption, ASackOptionOfAnotherLengthIsIgnored) {
  for (const std::uint8_t length : {2, 9, 11, 17}) {
    SegmentFields f{own, peer, 1, 2, 100, 200, ack, 1000, {}, {}, 0};
    const std::vector<SackBlock> one = {{10, 20}, {30, 40}};
    f.sack = one;
    Packet p = build_segment(f, {});
    p[43] = length;  // the SACK option's length; the checksum is set again below
    p[36] = p[37] = 0;
    const std::span<const std::uint8_t> tcp(p.data() + 20, p.size() - 20);
    std::uint32_t pseudo = checksum_add(0, own.octets);
    pseudo = checksum_add(pseudo, peer.octets) + tcp_protocol + static_cast<std::uint32_t>(tcp.size());
    const std::uint16_t c = checksum_fold(checksum_add(pseudo, tcp));
    p[36] = static_cast<std::uint8_t>(c >> 8), p[37] = static_cast<std::uint8_t>(c);
    const auto parsed = parse_packet(p);
    ASSERT_EQ(parsed.verdict, PacketVerdict::tcp) << int(length);
    EXPECT_EQ(parsed.segment.sack_count, 0) << int(length);
  }
}

// Our socket as the receiver: every hole is told, the block of the newest segment first,
// at most four blocks, and none once the holes are filled.
TEST(SackReceiver, AcksCarryTheNewestBlocksFirst) {
  ScriptedPeer p;
  p.sack_permitted = true;
  p.establish();
  const auto data = pattern(10000);
  auto at = [&](std::uint32_t from, std::uint32_t n) {
    p.send(1001 + from, 5001, netstack::ack, std::span(data).subspan(from, n));
    auto out = p.take();  // one ACK at once while a hole is open
    return out.empty() ? TcpSegment{} : out.back();
  };
  auto blocks = [](const TcpSegment& s) { return std::vector(s.sack_blocks().begin(), s.sack_blocks().end()); };
  EXPECT_EQ(blocks(at(1000, 500)), (std::vector<SackBlock>{{2001, 2501}}));
  EXPECT_EQ(blocks(at(3000, 500)), (std::vector<SackBlock>{{4001, 4501}, {2001, 2501}}));
  // Joining the first range makes it the newest again.
  EXPECT_EQ(blocks(at(1500, 200)), (std::vector<SackBlock>{{2001, 2701}, {4001, 4501}}));
  at(5000, 100);
  at(6000, 100);
  const auto five = at(7000, 100);
  EXPECT_EQ(five.ack, 1001u);
  // Five holes: the oldest block is left out.
  EXPECT_EQ(blocks(five), (std::vector<SackBlock>{{8001, 8101}, {7001, 7101}, {6001, 6101}, {2001, 2701}}));
  // The first hole filled: the ACK moves and the ranges it joined leave the blocks.
  const auto filled = at(0, 1000);
  EXPECT_EQ(filled.ack, 2701u);
  EXPECT_EQ(filled.sack_count, 4);
  EXPECT_EQ(filled.sack[3], (SackBlock{4001, 4501}));
  at(1700, 7000 - 1700);
  at(7100, 10000 - 7100);
  std::vector<std::uint8_t> got(20000);
  EXPECT_EQ(p.socket().receive(got), 10000u);
  got.resize(10000);
  EXPECT_EQ(got, data);
}

TEST(SackReceiver, NoBlocksWithoutThePeersPermission) {
  ScriptedPeer p;
  p.establish();
  const auto data = pattern(1000);
  p.send(1001 + 500, 5001, netstack::ack, std::span(data).subspan(500));
  const auto out = p.take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].sack_count, 0);
}

// A SACK-speaking peer that lost segments 0, 4 and 9 of 20.
struct Recovery : ::testing::Test {
  void SetUp() override {
    p.sack_permitted = true;
    p.establish(65535, 7);
    p.send(1001, first, netstack::ack, {}, 65535);
    // The window first grows past 20 segments on a clean round trip.
    p.socket().send(pattern(10 * mss));
    p.poll();
    p.take();
    p.now += 40ms;
    p.send(1001, segment(10), netstack::ack, {}, 65535);
    p.socket().send(data);
    p.poll();
    sent = p.take();
  }
  std::set<std::uint32_t> resent_after(const std::vector<SackBlock>& blocks) {
    p.sack(segment(10), blocks);
    p.poll();
    std::set<std::uint32_t> seqs;
    for (const auto& s : p.take()) {
      if (!s.payload.empty() && seq_lt(s.seq, segment(30))) seqs.insert(s.seq);
    }
    return seqs;
  }
  ScriptedPeer p;
  std::vector<std::uint8_t> data = pattern(20 * mss);
  std::vector<TcpSegment> sent;
};

TEST_F(Recovery, ResendsExactlyTheHolesOnceAndReducesTheWindowOnce) {
  ASSERT_EQ(sent.size(), 20u);
  const std::uint32_t before = p.socket().congestion_window();
  p.now += 80ms;  // twice the least round trip: a queue grew, the loss is congestion
  // Three ACKs for what came past the first hole, then the rest.
  EXPECT_TRUE(resent_after({{segment(11), segment(12)}}).empty()) << "one SACKed segment is not yet a loss";
  EXPECT_TRUE(resent_after({{segment(11), segment(13)}}).empty());
  EXPECT_EQ(resent_after({{segment(11), segment(14)}}), (std::set<std::uint32_t>{segment(10)}));
  EXPECT_EQ(p.socket().congestion_window(), std::uint32_t(before * 0.7));
  EXPECT_EQ(resent_after({{segment(15), segment(19)}, {segment(11), segment(14)}}),
            (std::set<std::uint32_t>{segment(14)}));
  EXPECT_EQ(resent_after({{segment(20), segment(30)}, {segment(15), segment(19)}, {segment(11), segment(14)}}),
            (std::set<std::uint32_t>{segment(19)}));
  // The holes' copies arrive: the recovery ends, with no second reduction.
  EXPECT_TRUE(resent_after({}).empty());
  p.send(1001, segment(30), netstack::ack);
  p.poll();
  p.take();
  EXPECT_GE(p.socket().congestion_window(), std::uint32_t(before * 0.7));
  EXPECT_LT(p.socket().congestion_window(), before);
}

TEST_F(Recovery, ALossWithNoQueueInSightIsRepairedAndTheWindowKept) {
  const std::uint32_t before = p.socket().congestion_window();
  p.now += 41ms;
  EXPECT_EQ(resent_after({{segment(11), segment(14)}}), (std::set<std::uint32_t>{segment(10)}));
  EXPECT_EQ(p.socket().congestion_window(), before);
  // It grows on in the recovery.
  p.send(1001, segment(14), netstack::ack);
  EXPECT_GT(p.socket().congestion_window(), before);
}

// RACK: one SACKed segment is no proof of loss until a quarter of the least round trip has
// passed on top of the last one; then what was sent before it and is missing goes again.
TEST_F(Recovery, OneSackedSegmentMarksTheHoleLostAfterTheReorderingWindow) {
  p.now += 40ms;
  p.sack(segment(10), {{segment(12), segment(13)}});
  p.poll();
  EXPECT_TRUE(p.take().empty());
  const auto due = p.socket().poll_at();
  ASSERT_TRUE(due);
  // Sent 40 ms ago, the round trip 40 ms, a quarter of the least one 10 ms.
  EXPECT_EQ(*due, p.now + 10ms);
  p.now += 9ms;
  p.poll();
  EXPECT_TRUE(p.take().empty());
  p.now += 1ms;
  p.poll();
  std::set<std::uint32_t> seqs;
  for (const auto& s : p.take()) seqs.insert(s.seq);
  EXPECT_EQ(seqs, (std::set<std::uint32_t>{segment(10), segment(11)}));
}

TEST_F(Recovery, ALostRetransmissionIsSentAgainWithoutATimeOut) {
  p.now += 40ms;
  EXPECT_EQ(resent_after({{segment(11), segment(14)}}), (std::set<std::uint32_t>{segment(10)}));
  // All but the hole arrive: the window has room for new data, sent after the copy.
  p.socket().send(pattern(4 * mss));
  EXPECT_TRUE(resent_after({{segment(11), segment(30)}}).empty());
  // A round trip later new data is SACKed and the copy is not: it was lost too.
  p.now += 40ms;
  EXPECT_EQ(resent_after({{segment(30), segment(32)}, {segment(11), segment(30)}}),
            (std::set<std::uint32_t>{segment(10)}));
}

TEST_F(Recovery, AfterATimeOutTheFirstSegmentGoesAgainEvenIfSacked) {
  // A receiver that SACKed the first segment and then dropped it (reneging).
  p.now += 40ms;
  p.sack(segment(10), {{segment(10), segment(11)}, {segment(20), segment(30)}});
  p.poll();
  p.take();
  p.now += 1s;
  p.poll();
  const auto out = p.take();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front().seq, segment(10));
}

TEST(Cubic, WindowFollowsRfc9438) {
  // W_cubic(t) = C (t - K)^3 + W_max, K = cbrt(W_max (1 - beta) / C) after a loss at W_max.
  EXPECT_DOUBLE_EQ(Cubic::time_to_w_max(100, 70), std::cbrt(75.0));
  EXPECT_NEAR(Cubic::window_at(0, 100, std::cbrt(75.0)), 70, 1e-9);
  EXPECT_NEAR(Cubic::window_at(std::cbrt(75.0), 100, std::cbrt(75.0)), 100, 1e-9);
  EXPECT_NEAR(Cubic::window_at(std::cbrt(75.0) + 2, 100, std::cbrt(75.0)), 103.2, 1e-9);
  EXPECT_NEAR(Cubic::alpha, 0.5294117647, 1e-9);

  // Driven as a sender would be: one ACK per segment, round trips of 100 ms.
  Cubic cubic;
  std::uint32_t cwnd = 100 * mss, ssthresh = 0xFFFFFFFF;
  cubic.on_congestion(cwnd, ssthresh, mss, false);
  EXPECT_EQ(cwnd, 70 * mss);
  EXPECT_EQ(ssthresh, 70 * mss);
  Instant now{};
  const auto rtt = 100ms;
  const auto start = now;
  for (int round = 0; round < 80; ++round) {
    const std::uint32_t segments = cwnd / mss;
    for (std::uint32_t i = 0; i < segments; ++i) cubic.on_ack(cwnd, ssthresh, mss, mss, now, rtt);
    now += rtt;
    const double t = std::chrono::duration<double>(now - start).count();
    // A round behind the cubic at most, and never past where it will be a round ahead.
    const double w = double(cwnd) / mss;
    EXPECT_LE(w, Cubic::window_at(t + 0.1, 100, cubic.k()) + 1) << t;
    EXPECT_GE(w, std::min(Cubic::window_at(t - 0.2, 100, cubic.k()), 100.0) - 1) << t;
  }
  EXPECT_NEAR(cubic.k(), std::cbrt(75.0), 1e-9);
  // Fast convergence: a loss below the last W_max lowers it further.
  cwnd = 80 * mss;
  cubic.on_congestion(cwnd, ssthresh, mss, false);
  EXPECT_NEAR(cubic.w_max(), 80 * 1.7 / 2, 1e-9);
  // A time-out starts again from one segment.
  cubic.on_congestion(cwnd, ssthresh, mss, true);
  EXPECT_EQ(cwnd, mss);
}

TEST(Cubic, SmallWindowsGrowAtLeastAsRenoWould) {
  Cubic cubic;
  std::uint32_t cwnd = 4 * mss, ssthresh = 0;
  cubic.on_congestion(cwnd, ssthresh, mss, false);
  ssthresh = cwnd;
  Instant now{};
  const std::uint32_t start = cwnd;
  // W_est gains alpha segments a round trip; the cubic around so small a W_max far less.
  for (int round = 0; round < 10; ++round) {
    for (std::uint32_t left = cwnd; left > 0;) {  // a window's worth of ACKs, a segment each
      const std::uint32_t n = std::min(left, mss);
      cubic.on_ack(cwnd, ssthresh, n, mss, now, 10ms);
      left -= n;
    }
    now += 10ms;
  }
  EXPECT_GE(cwnd, start + std::uint32_t(9 * Cubic::alpha * mss));
}

TEST(Windows, TheReceiveWindowGrowsWhenAPeerFillsItInARoundTrip) {
  ScriptedPeer p;
  p.establish();
  EXPECT_EQ(p.socket().receive_window(), 262144u);
  std::vector<std::uint8_t> sink(1 << 20);
  const auto data = pattern(1340);
  std::uint32_t seq = 1001;
  // Round trips each bringing 200 KB, more than half the window, read at once.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 150; ++i, seq += 1340) p.send(seq, 5001, netstack::ack, data);
    p.socket().receive(sink);
    p.now += 100ms;
  }
  EXPECT_GT(p.socket().receive_window(), 262144u);
  EXPECT_LE(p.socket().receive_window(), std::size_t{4} << 20);
  p.poll();
  const auto out = p.take();
  ASSERT_FALSE(out.empty());
  EXPECT_GT(std::size_t(out.back().window) << 7, 262144u) << "the grown window is advertised";
}

TEST(Windows, TheSendBufferGrowsWithTheCongestionWindow) {
  ScriptedPeer p;
  p.establish(65535, 10);
  p.send(1001, first, netstack::ack, {}, 65535);
  EXPECT_EQ(p.socket().send_room(), 262144u);
  std::uint32_t acked = first;
  std::size_t taken = 0;
  const auto data = pattern(1 << 20);
  for (int round = 0; round < 8; ++round) {
    taken += p.socket().send(data);
    p.poll();
    for (const auto& s : p.take()) acked = std::max(acked, s.seq + static_cast<std::uint32_t>(s.payload.size()));
    p.now += 40ms;
    p.send(1001, acked, netstack::ack, {}, 65535);
  }
  const std::size_t cwnd = p.socket().congestion_window();
  EXPECT_GT(cwnd, 262144u);
  const std::size_t buffered = taken - (acked - first);
  EXPECT_EQ(p.socket().send_room() + buffered, std::min<std::size_t>(std::size_t{4} << 20, 2 * cwnd));
}

}  // namespace
}  // namespace nimbrel::netstack::test
