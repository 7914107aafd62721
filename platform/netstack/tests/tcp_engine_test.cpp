/*
 * Runs a client TCP socket inside a real stack against a peer whose segments are written by hand,
 * and checks what the socket sends back and which state it reaches. Delivering a segment makes the
 * socket process it, and answers due at once leave right there; data, delayed ACKs and timers wait
 * for a poll. Time stands still unless a test moves its clock, so deadlines can be hit to the
 * millisecond. Taking the sent segments also empties the record, which is why some tests take and
 * discard before the part they check. After the handshake the peer's next number is 1001 and ours
 * is 5001.
 */
#include <gtest/gtest.h>

#include "platform/netstack/tests/scripted_peer.h"

namespace nimbrel::netstack::test {
namespace {

TEST(TcpEngine, ActiveOpenOffersOptionsAndTakesThePeersSmallerMss) {
  ScriptedPeer p;
  ASSERT_TRUE(p.socket().connect({own, own_port}, {peer, peer_port}, 5000, p.now));
  p.poll();
  auto syn = p.take();
  ASSERT_EQ(syn.size(), 1u);
  EXPECT_EQ(syn[0].flags, netstack::syn);
  EXPECT_EQ(syn[0].seq, 5000u);
  EXPECT_EQ(syn[0].mss, 1340);
  // The window field has 16 bits: 4194304 >> 7 is 32768, which fits, while a shift of 6 gives
  // 65536, one too many.
  EXPECT_EQ(syn[0].window_scale, 7);  // room for the 4 MiB the window may grow to
  EXPECT_TRUE(syn[0].sack_permitted);
  // Nothing back for 1 s: the SYN goes again.
  p.now += 999ms;
  // One millisecond short of initial_rto, so a resend here would mean the timer fires early.
  p.poll();
  EXPECT_TRUE(p.take().empty());
  p.now += 1ms;
  p.poll();
  ASSERT_EQ(p.take().size(), 1u);

  // The ack is 5001 because our SYN used up number 5000. The last three arguments are window 1000,
  // MSS 1200 and shift 2.
  p.send(1000, 5001, netstack::syn | netstack::ack, {}, 1000, 1200, 2);
  p.poll();
  auto acked = p.take();
  ASSERT_EQ(acked.size(), 1u);
  EXPECT_EQ(acked[0].ack, 1001u);
  EXPECT_EQ(p.socket().state(), TcpState::established);
  // Without this ACK the known window would still be the SYN-ACK's unscaled 1000 bytes, and the
  // total below could not reach 4000.
  p.send(1001, 5001, netstack::ack, {}, 1000);  // scaled from here on; the SYN's window never is
  const auto data = pattern(10000);
  EXPECT_EQ(p.socket().send(data), 10000u);
  p.poll();
  auto segments = p.take();
  // The window of 1000 << 2 bytes limits what leaves; no segment passes the MSS.
  std::size_t total = 0;
  for (const auto& s : segments) {
    EXPECT_LE(s.payload.size(), 1200u);
    total += s.payload.size();
  }
  EXPECT_EQ(total, 4000u);
}

TEST(TcpEngine, ARefusedOpenAndAnExactResetEndTheConnection) {
  ScriptedPeer p;
  ASSERT_TRUE(p.socket().connect({own, own_port}, {peer, peer_port}, 5000, p.now));
  p.poll();
  p.take();
  // Before the handshake there is no peer sequence number to compare with, so a reset counts by
  // its ack: 5001 covers our SYN, and sequence 0 does not matter.
  p.send(0, 5001, netstack::rst | netstack::ack);
  EXPECT_EQ(p.socket().state(), TcpState::closed);
  EXPECT_TRUE(p.socket().was_reset());

  ScriptedPeer q;
  q.establish();
  q.send(1000, 5001, netstack::rst);  // 1000 is not rcv_nxt (1001)
  EXPECT_EQ(q.socket().state(), TcpState::established);
  q.send(1001, 5001, netstack::rst);
  EXPECT_EQ(q.socket().state(), TcpState::closed);
  EXPECT_TRUE(q.socket().was_reset());
}

TEST(TcpEngine, InexactResetsAndSynsGetAChallengeAckAndTheConnectionLives) {
  // With 1001 expected, the first two resets miss it by 499 and by 1. The two SYNs carry exactly
  // 1001 and still must not disturb the connection.
  const struct {
    const char* what;
    std::uint32_t seq;
    std::uint8_t flags;
  } cases[] = {
      {"reset in the window", 1500, netstack::rst},
      {"reset with ack in the window", 1002, netstack::rst | netstack::ack},
      {"syn in the window", 1001, netstack::syn},
      {"syn-ack again", 1001, netstack::syn | netstack::ack},
  };
  for (const auto& c : cases) {
    ScriptedPeer p;
    p.establish();
    p.send(c.seq, 5001, c.flags);
    p.poll();
    auto out = p.take();
    // The challenge leaves during delivery, and the poll after it must not add a second one.
    ASSERT_EQ(out.size(), 1u) << c.what;
    EXPECT_EQ(out[0].flags, netstack::ack) << c.what;
    EXPECT_EQ(out[0].ack, 1001u) << c.what;
    EXPECT_EQ(p.socket().state(), TcpState::established) << c.what;
    EXPECT_FALSE(p.socket().was_reset());
  }
}

TEST(TcpEngine, ASegmentForNoSocketIsAnsweredWithAReset) {
  ScriptedPeer p;
  p.send(77, 0, netstack::syn);
  auto out = p.take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].flags, netstack::rst | netstack::ack);
  // A SYN takes one sequence number, so the reset acknowledges 77 + 1.
  EXPECT_EQ(out[0].ack, 78u);
  p.send(77, 1234, netstack::ack, pattern(5));
  out = p.take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].flags, netstack::rst);
  // When the stray segment carries an ACK, the reset takes its sequence number from that ack
  // field, which is where the other side expects our next byte.
  EXPECT_EQ(out[0].seq, 1234u);
  p.send(77, 1234, netstack::rst);
  // A reset is never answered with a reset, or two ends could keep answering each other.
  EXPECT_TRUE(p.take().empty());
}

TEST(TcpEngine, DelayedAckWaits10MsForOneSegmentAndNotForTwo) {
  ScriptedPeer p;
  p.establish();
  p.send(1001, 5001, netstack::ack, pattern(100));
  p.poll();
  EXPECT_TRUE(p.take().empty());
  p.now += 10ms;
  p.poll();
  auto out = p.take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ack, 1101u);
  p.send(1101, 5001, netstack::ack, pattern(100));
  p.send(1201, 5001, netstack::ack, pattern(100));
  // The clock has not moved since the last ACK, so only the count of two segments can bring this
  // one out: 1101 + 200 = 1301.
  p.poll();
  out = p.take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ack, 1301u);
}

TEST(TcpEngine, ABurstOfInOrderSegmentsIsAcknowledgedOnceAtThePollAndAHoleAtOnce) {
  ScriptedPeer p;
  p.establish();
  for (std::uint32_t i = 0; i < 10; ++i) p.send(1001 + 100 * i, 5001, netstack::ack, pattern(100));
  EXPECT_TRUE(p.take().empty()) << "no ACK before the burst is over";
  p.poll();
  auto out = p.take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ack, 2001u);
  // Out of order: each segment is answered at once with a duplicate ACK, for fast retransmit.
  p.send(2101, 5001, netstack::ack, pattern(100));
  // Bytes 2001 to 2100 are missing, so the ack number stays at 2001 however much arrives after
  // them.
  p.send(2201, 5001, netstack::ack, pattern(100));
  out = p.take();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].ack, 2001u);
  EXPECT_EQ(out[1].ack, 2001u);
}

TEST(TcpEngine, OutOfOrderDataIsKeptWithinTheWindowAndJoinsWhenTheGapFills) {
  ScriptedPeer p;
  p.establish();
  const auto data = pattern(30000);
  // 10,000 one-byte segments at every third offset, then some far past the window.
  for (std::uint32_t i = 0; i < 10000; ++i) {
    // Offsets 1, 4, 7 up to 29998 never touch, so no two ranges can merge and the socket faces up
    // to 10000 separate ones.
    const std::uint32_t off = 1 + 3 * i;
    p.send(1001 + off, 5001, netstack::ack, std::span(data).subspan(off, 1));
  }
  // The receive window starts at 262144 bytes, so offset 300000 lies beyond it.
  p.send(1001 + 300000, 5001, netstack::ack, pattern(1000));
  p.poll();
  p.take();
  // Offset 0 has not arrived, so nothing is in order yet.
  EXPECT_EQ(p.socket().received_size(), 0u);
  for (std::size_t at = 0; at < data.size(); at += 1000) {
    // These segments overlap bytes that may already be held; each byte must still come out once
    // and in its place.
    p.send(1001 + static_cast<std::uint32_t>(at), 5001, netstack::ack, std::span(data).subspan(at, 1000));
  }
  // Larger than the data on purpose: surplus bytes would make the result longer than 30000 and
  // fail the comparison.
  std::vector<std::uint8_t> got(40000);
  const std::size_t n = p.socket().receive(got);
  got.resize(n);
  EXPECT_EQ(got, data);
}

TEST(TcpEngine, RetransmitsOnTimeoutAndFastRetransmitsOnThreeDuplicateAcks) {
  ScriptedPeer p;
  p.establish(65535, 7);
  // A duplicate ACK in the sense of RFC 5681 leaves the window unchanged. The SYN-ACK's 65535 was
  // unscaled, so the scaled value is set here, before any data, and the three ACKs below repeat it
  // exactly.
  p.send(1001, 5001, netstack::ack, {}, 65535);
  const auto data = pattern(5 * 1340);
  p.socket().send(data);
  p.poll();
  auto first = p.take();
  ASSERT_EQ(first.size(), 5u);
  for (int i = 0; i < 3; ++i) p.send(1001, 5001, netstack::ack);  // the first segment was lost
  p.poll();
  auto again = p.take();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].seq, 5001u);
  EXPECT_EQ(again[0].payload.size(), 1340u);
  // Everything acknowledged but the last segment; it goes again after the RTO.
  p.send(1001, 5001 + 4 * 1340, netstack::ack);
  p.poll();
  // The ACK above covers only part of what was in flight, so recovery may resend at once. Whatever
  // this poll sent is dropped, leaving only what follows the wait.
  p.take();
  p.now += 2s;
  p.poll();
  auto late = p.take();
  ASSERT_FALSE(late.empty());
  EXPECT_EQ(late[0].seq, 5001u + 4 * 1340);
}

TEST(TcpEngine, HalfCloseBothWays) {
  ScriptedPeer p;
  p.establish();
  // The ten bytes take 1001 to 1010 and the FIN takes 1011, so the peer goes on at 1012.
  p.send(1001, 5001, netstack::ack | netstack::fin, pattern(10));
  EXPECT_EQ(p.socket().state(), TcpState::close_wait);
  EXPECT_EQ(p.socket().send(pattern(20)), 20u);
  p.socket().close(p.now);
  // The state changes in close() itself, while the FIN leaves only at the next poll, after the 20
  // queued bytes: 5001 + 20 = 5021.
  EXPECT_EQ(p.socket().state(), TcpState::last_ack);
  p.poll();
  auto out = p.take();
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(out.back().flags & netstack::fin);
  EXPECT_EQ(out.back().seq, 5021u);
  p.send(1012, 5022, netstack::ack);
  EXPECT_EQ(p.socket().state(), TcpState::closed);
  EXPECT_FALSE(p.socket().was_reset());

  ScriptedPeer q;
  q.establish();
  q.socket().close(q.now);
  q.poll();
  q.take();
  // 5002 acknowledges our FIN, and the same segment brings data, which must still be accepted
  // after our side has closed.
  q.send(1001, 5002, netstack::ack, pattern(10));
  EXPECT_EQ(q.socket().state(), TcpState::fin_wait2);
  EXPECT_EQ(q.socket().received_size(), 10u);
  q.send(1011, 5002, netstack::ack | netstack::fin);
  EXPECT_EQ(q.socket().state(), TcpState::time_wait);
}

TEST(TcpEngine, KeepAliveProbesAndTheIdleTimeOutResets) {
  ScriptedPeer p;
  p.establish();
  p.now += 30s;
  p.poll();
  auto probe = p.take();
  ASSERT_EQ(probe.size(), 1u);
  // One below our next number, 5001: a number the peer has already acknowledged, which makes it
  // answer with an ACK.
  EXPECT_EQ(probe[0].seq, 5000u);
  p.now += 30s;
  p.poll();
  EXPECT_EQ(p.take().size(), 1u);
  // 30 + 30 + 60 s reach the 120 s time-out. Our own probes do not restart it; only hearing from
  // the peer would.
  p.now += 60s;
  p.poll();
  auto out = p.take();
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(out.back().flags & netstack::rst);
  EXPECT_EQ(p.socket().state(), TcpState::closed);
  EXPECT_TRUE(p.socket().was_reset());
}

// Packets that must change nothing: the connection then still answers an in-order segment,
// and ends only by the 120 s time-out when the peer keeps a zero window for ever.
TEST(TcpEngine, MalformedAndHostilePacketsAreDroppedAndTheTimeOutStillHolds) {
  ScriptedPeer p;
  p.establish();
  auto good = [&](std::uint8_t flags = netstack::ack) {
    return build_segment({peer, own, peer_port, own_port, 1001, 5001, flags, 65535, {}, {}, 0}, pattern(8));
  };
  auto with = [&](auto change) {
    Packet packet = good();
    change(packet);
    return packet;
  };
  // Offsets count from the start of the packet, with a 20-byte IPv4 header: 32 is the TCP data
  // offset and 36 the TCP checksum.
  const struct {
    const char* what;
    Packet packet;
  } cases[] = {
      {"bad tcp checksum", with([](Packet& b) { b[36] ^= 1; })},
      {"bad ip checksum", with([](Packet& b) { b[10] ^= 1; })},
      {"data offset past the packet", with([](Packet& b) { b[32] = 0xF0; })},
      {"total length past the packet", with([](Packet& b) { b[3] += 10; })},
      {"fragment", with([](Packet& b) { b[6] = 0x20; })},
      {"udp", with([](Packet& b) { b[9] = 17; })},
      {"ipv6", with([](Packet& b) { b[0] = 0x60; })},
      {"another address", [&] {
         return build_segment({peer, Ipv4Address{{10, 72, 0, 3}}, peer_port, own_port, 1001, 5001, netstack::ack, 65535, {}, {}, 0},
                              pattern(8));
       }()},
      {"truncated", [&] { Packet b = good(); b.resize(30); return b; }()},
  };
  // All cases run on one connection. Each packet has the next expected number, 1001, so its eight
  // bytes would show up in the receive buffer if it were accepted.
  for (const auto& c : cases) {
    p.deliver(c.packet);
    p.poll();
    EXPECT_TRUE(p.take().empty()) << c.what;
    EXPECT_EQ(p.socket().received_size(), 0u) << c.what;
  }
  // Option length 0 and an overrunning option: the options are ignored, the data taken.
  Packet zero_option = build_segment({peer, own, peer_port, own_port, 1001, 5001, netstack::ack, 65535, 1300, {}, 0}, pattern(8));
  zero_option[41] = 0;  // MSS option length
  // The checksum field lies inside the summed range, so it must be zero before the sum is taken.
  zero_option[36] = zero_option[37] = 0;
  {
    // The TCP checksum also covers a pseudo-header: both addresses (bytes 12 to 19), the protocol
    // and the TCP length.
    std::uint32_t sum = checksum_add(0, std::span(zero_option).subspan(12, 8));
    sum += tcp_protocol + (zero_option.size() - 20);
    sum = checksum_add(sum, std::span(zero_option).subspan(20));
    const std::uint16_t c = checksum_fold(sum);
    zero_option[36] = static_cast<std::uint8_t>(c >> 8);
    zero_option[37] = static_cast<std::uint8_t>(c);
  }
  p.deliver(zero_option);
  EXPECT_EQ(p.socket().received_size(), 8u);
  // Data far beyond the window is not taken.
  p.send(1001 + 8 + 300000, 5001, netstack::ack, pattern(100));
  EXPECT_EQ(p.socket().received_size(), 8u);

  // The peer closes its window for ever: probes go out, and the time-out ends it.
  p.send(1009, 5001, netstack::ack, {}, 0);
  p.socket().send(pattern(100));
  bool probed = false;
  // Nothing arrives from the peer any more, so 130 steps of 1 s pass the 120 s time-out, and the
  // bound keeps a failure from looping for ever.
  for (int i = 0; i < 130 && p.socket().state() != TcpState::closed; ++i) {
    p.now += 1s;
    p.poll();
    for (const auto& s : p.take()) probed |= s.payload.empty() && s.seq == 5000u;
  }
  EXPECT_TRUE(probed);
  EXPECT_EQ(p.socket().state(), TcpState::closed);
  EXPECT_TRUE(p.socket().was_reset());
}

TEST(TcpEngine, WindowScale15IsTakenAs14) {
  ScriptedPeer p;
  p.establish(1, 15);
  // The SYN-ACK's window of 1 meant a single byte; from here it means 1 << 14 = 16384.
  p.send(1001, 5001, netstack::ack, {}, 1);
  p.socket().send(pattern(100000));
  p.poll();
  std::size_t first = 0;
  for (const auto& s : p.take()) first += s.payload.size();
  ASSERT_EQ(first, 10u * 1340);  // the initial congestion window
  // Acknowledged segment by segment, the congestion window doubles; a window of 1 << 14 now limits.
  for (std::uint32_t k = 1; k <= 10; ++k) p.send(1001, 5001 + k * 1340, netstack::ack, {}, 1);
  p.poll();
  std::size_t second = 0;
  for (const auto& s : p.take()) second += s.payload.size();
  // Ten acknowledged segments bring the congestion window to 26800 bytes, above 16384, so the
  // peer's window decides. A shift of 15 would allow 32768 and let more out.
  EXPECT_EQ(second, 16384u);
}

TEST(TcpEngine, OwnAddressMustBeUnicast) {
  EXPECT_FALSE(Stack::create(Ipv4Address{{224, 0, 0, 1}}, 16, 1));
  EXPECT_FALSE(Stack::create(Ipv4Address{{255, 255, 255, 255}}, 16, 1));
  // The same call with a unicast address succeeds, so the refusals above come from the address
  // alone.
  EXPECT_TRUE(Stack::create(Ipv4Address{{10, 72, 0, 2}}, 16, 1));
  EXPECT_EQ(std::string(message(StackError::not_unicast)), "the tunnel's address is not a unicast address");
}

}  // namespace
}  // namespace nimbrel::netstack::test
