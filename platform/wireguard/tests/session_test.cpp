/*
 * Drives pairs of WireGuard sessions through handshakes, data, refusals, timers, cookies and a
 * flood, and checks the kind and size of what each call returns. Datagrams pass from one session
 * to the other by hand: a call that yields bytes to send is followed by a decapsulate on the other
 * side. Time is an argument counted from t0, so minutes of protocol time pass without waiting.
 * Within a test the calls build on one another, since counters, timestamps and queued packets stay
 * in the sessions.
 */
#include <gtest/gtest.h>

#include "platform/wireguard/replay_window.h"
#include "platform/wireguard/tests/session_support.h"

namespace nimbrel::wireguard::test {
namespace {

const Instant t0 = Instant{} + 1000h;

TEST(Session, HandshakeCarriesPacketsBothWaysAndSizesAreTheProtocols) {
  Pair p;
  auto init = to_send(p.a.session.format_handshake_initiation(p.a.buffer, true, t0));
  ASSERT_TRUE(init);
  EXPECT_EQ(init->size(), 148u);
  auto response = to_send(p.b.session.decapsulate(p.a_addr, *init, p.b.buffer, t0));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->size(), 92u);
  // The responder has answered but does not count the handshake as done until a datagram sealed
  // with the new keys reaches it, here the initiator's keepalive below.
  EXPECT_FALSE(p.b.session.time_since_last_handshake(t0));  // not confirmed yet
  auto keepalive = to_send(p.a.session.decapsulate(p.b_addr, *response, p.a.buffer, t0));
  ASSERT_TRUE(keepalive);
  EXPECT_EQ(keepalive->size(), 32u);
  EXPECT_TRUE(std::holds_alternative<Done>(p.b.session.decapsulate(p.a_addr, *keepalive, p.b.buffer, t0)));
  EXPECT_EQ(p.b.session.time_since_last_handshake(t0 + 3s), 3s);

  // A payload of 0 gives a 20-byte packet, padded to 32 and sent as 64 bytes with the 32 of
  // overhead. A payload of 1360 gives 1380: the next multiple of 16 is 1392, past the MTU, so it
  // goes unpadded as 1412.
  for (std::size_t payload : {0, 1, 100, 1360}) {
    const Bytes packet = ipv4_packet(payload, 0x5A, {10, 72, 0, 9});
    auto sealed = to_send(p.b.session.encapsulate(packet, p.b.buffer, t0));
    ASSERT_TRUE(sealed);
    // Padded to 16 bytes, but never past the MTU.
    EXPECT_TRUE(sealed->size() % 16 == 0 || sealed->size() == 1380u + 32u) << sealed->size();
    EXPECT_LE(sealed->size(), 1380u + 32u);
    const Outcome opened = p.a.session.decapsulate(p.b_addr, *sealed, p.a.buffer, t0);
    const auto* v4p = std::get_if<WriteToTunnelV4>(&opened);
    ASSERT_TRUE(v4p) << payload;
    EXPECT_EQ(Bytes(v4p->packet.begin(), v4p->packet.end()), packet);
    EXPECT_EQ(v4p->source, (std::array<std::uint8_t, 4>{10, 72, 0, 9}));
  }
  EXPECT_EQ(p.a.session.stats().tx_bytes, p.b.session.stats().rx_bytes);
  EXPECT_EQ(p.b.session.stats().tx_bytes, p.a.session.stats().rx_bytes + 0);
}

TEST(Session, PacketsSentBeforeTheHandshakeWaitInOrderAndTheOldestGoes) {
  Pair p;
  // With no keys yet, the first packet is kept in the session and the call returns an initiation
  // in its place. Later packets return Done, as that handshake is already under way.
  auto first = p.a.session.encapsulate(ipv4_packet(1, 0), p.a.buffer, t0);
  auto init = to_send(first);
  ASSERT_TRUE(init);
  EXPECT_EQ(init->size(), 148u);
  for (int i = 1; i < 130; ++i) {  // 130 in all: 0 and 1 fall out
    EXPECT_TRUE(std::holds_alternative<Done>(
        p.a.session.encapsulate(ipv4_packet(1, static_cast<std::uint8_t>(i)), p.a.buffer, t0)));
  }
  auto response = to_send(p.b.session.decapsulate(p.a_addr, *init, p.b.buffer, t0));
  // The response gives the initiator its keys, and this call returns the first datagram to go out
  // under them.
  auto out = to_send(p.a.session.decapsulate(p.b_addr, *response, p.a.buffer, t0));
  std::vector<int> seen;
  while (out) {
    auto opened = p.b.session.decapsulate(p.a_addr, *out, p.b.buffer, t0);
    // Byte 20 is the first after the IPv4 header and holds the loop number the packet was filled
    // with, so `seen` records the order of arrival.
    if (auto* v4p = std::get_if<WriteToTunnelV4>(&opened)) seen.push_back(v4p->packet[20]);
    // A call with no source and an empty datagram takes the next waiting packet from the session.
    // It has to be repeated until nothing comes back, since each call yields one datagram.
    out = to_send(p.a.session.decapsulate(std::nullopt, {}, p.a.buffer, t0));
  }
  ASSERT_EQ(seen.size(), 128u);
  EXPECT_EQ(seen.front(), 2);
  EXPECT_EQ(seen.back(), 129);
}

// Each refusal leaves the session as it was: the established pair still works afterwards
// and the replayed or refused datagram sends nothing.
TEST(Session, BadDatagramsAreRefusedWithTheirKindAndChangeNothing) {
  Pair p;
  p.handshake(t0);
  auto init = to_send(p.a.session.format_handshake_initiation(p.a.buffer, true, t0 + 1s));
  const Bytes data = *to_send(p.a.session.encapsulate(ipv4_packet(40), p.a.buffer, t0 + 1s));
  // This delivery marks the counter of `data` as used, which the "data replayed" case below
  // depends on.
  ASSERT_TRUE(std::holds_alternative<WriteToTunnelV4>(p.b.session.decapsulate(p.a_addr, data, p.b.buffer, t0 + 1s)));

  // Takes the datagram by value, so the original stays intact for the other cases.
  auto flip = [](Bytes d, std::size_t byte) {
    d[byte] ^= 0x01;
    return d;
  };
  Bytes unknown_index = data;
  // Bytes 4 to 7 of a data message name the receiver's index.
  unknown_index[4] ^= 0xFF;
  // Sealed but not delivered, so its counter is still unused: a changed copy is refused for its
  // tag and not as a replay.
  const Bytes fresh = *to_send(p.a.session.encapsulate(ipv4_packet(40), p.a.buffer, t0 + 1s));
  Bytes at_limit = data;
  // The counter is 8 bytes from offset 8, lowest byte first. The changed header would also fail
  // the tag, so the expected `replayed` shows that the limit is checked before decryption.
  for (int i = 0; i < 8; ++i) at_limit[8 + i] = static_cast<std::uint8_t>(reject_after_messages >> (8 * i));
  // The offsets follow the message layout. In an initiation the ephemeral key starts at 8, the
  // sealed static key at 40, the timestamp at 88 and mac1 at 116. As mac1 covers everything before
  // it, a flip in any of these fields gives invalid_mac before a key is worked on. Data messages
  // have a 16-byte header, so byte 20 lies in the sealed body.
  const struct {
    const char* what;
    Bytes datagram;
    SessionError error;
  } cases[] = {
      {"empty-ish", Bytes{1, 0, 0}, SessionError::invalid_message},
      {"type 9", [] { Bytes b(148, 0); b[0] = 9; return b; }(), SessionError::invalid_message},
      {"65535 bytes", Bytes(65535, 4), SessionError::invalid_message},
      {"initiation too long", [&] { Bytes b = *init; b.push_back(0); return b; }(), SessionError::invalid_message},
      {"initiation ephemeral", flip(*init, 8), SessionError::invalid_mac},
      {"initiation static", flip(*init, 50), SessionError::invalid_mac},
      {"initiation timestamp", flip(*init, 100), SessionError::invalid_mac},
      {"initiation mac1", flip(*init, 120), SessionError::invalid_mac},
      {"initiation reserved", flip(*init, 2), SessionError::invalid_message},
      {"data unknown index", unknown_index, SessionError::wrong_index},
      {"data replayed", data, SessionError::replayed},
      {"data counter at the limit", at_limit, SessionError::replayed},
      {"data body", flip(fresh, 20), SessionError::invalid_tag},
      {"data tag", flip(fresh, fresh.size() - 1), SessionError::invalid_tag},
      {"response unknown index", [] { Bytes b(92, 0); b[0] = 2; return b; }(), SessionError::wrong_index},
      {"cookie unknown index", [] { Bytes b(64, 0); b[0] = 3; return b; }(), SessionError::wrong_index},
  };
  for (const auto& c : cases) {
    const Outcome o = p.b.session.decapsulate(p.a_addr, c.datagram, p.b.buffer, t0 + 2s);
    ASSERT_TRUE(error_of(o)) << c.what;
    EXPECT_EQ(*error_of(o), c.error) << c.what << ": " << message(*error_of(o));
  }
  // Random bytes at each message length, with a valid type byte.
  for (std::size_t size : {148, 92, 64, 32, 100}) {
    for (int round = 0; round < 50; ++round) {
      Bytes junk(size);
      crypto::random_bytes(junk);
      // Sizes 32 and 100 both become data messages, one with an empty body and one with 68 bytes
      // of it.
      junk[0] = size == 148 ? 1 : size == 92 ? 2 : size == 64 ? 3 : 4;
      // Non-zero reserved bytes would be refused at once, as the "initiation reserved" case shows,
      // and the junk would not get to the later checks.
      junk[1] = junk[2] = junk[3] = 0;
      EXPECT_TRUE(error_of(p.b.session.decapsulate(p.a_addr, junk, p.b.buffer, t0 + 2s))) << size;
    }
  }
  // The initiation itself is still good (nothing above changed the state) and, taken
  // once, is stale the second time.
  EXPECT_TRUE(to_send(p.b.session.decapsulate(p.a_addr, *init, p.b.buffer, t0 + 2s)));
  EXPECT_EQ(error_of(p.b.session.decapsulate(p.a_addr, *init, p.b.buffer, t0 + 2s)), SessionError::stale_timestamp);
  // The old pair still carries data.
  const Bytes more = *to_send(p.a.session.encapsulate(ipv4_packet(8), p.a.buffer, t0 + 2s));
  EXPECT_TRUE(std::holds_alternative<WriteToTunnelV4>(p.b.session.decapsulate(p.a_addr, more, p.b.buffer, t0 + 2s)));
}

TEST(Session, InitiationsFromAnotherKeyOrWithAnOlderTimestampAreRefused) {
  Pair p;
  // The stranger knows the responder's public key, so its mac1 is valid. It is refused later, when
  // the decrypted static key turns out not to be the expected peer's.
  Side stranger(random_secret(), crypto::x25519_public_key(p.b_secret));
  auto init = to_send(stranger.session.format_handshake_initiation(stranger.buffer, true, t0));
  EXPECT_EQ(error_of(p.b.session.decapsulate(p.a_addr, *init, p.b.buffer, t0)), SessionError::wrong_key);

  auto wall = std::chrono::system_clock::now();
  SessionOptions options;
  // Captures `wall` by reference, so moving the variable moves the session's clock between the two
  // initiations.
  options.wall_clock = [&wall] { return wall; };
  // A second session with the same secret counts as the same peer for `b`, so the timestamp alone
  // decides below.
  Side a(p.a_secret, crypto::x25519_public_key(p.b_secret), options);
  auto later = to_send(a.session.format_handshake_initiation(a.buffer, true, t0));
  wall -= 1s;
  auto earlier = to_send(a.session.format_handshake_initiation(a.buffer, true, t0));
  EXPECT_TRUE(to_send(p.b.session.decapsulate(p.a_addr, *later, p.b.buffer, t0)));
  EXPECT_EQ(error_of(p.b.session.decapsulate(p.a_addr, *earlier, p.b.buffer, t0)), SessionError::stale_timestamp);
}

TEST(Session, TimersRetryRekeyKeepAliveAndGiveUp) {
  SessionOptions options;
  // Left on, the persistent keepalive could send in the quiet stretches where this test expects
  // Done.
  options.persistent_keepalive.reset();
  Pair p(options);
  // Retries every 5 s plus at most 333 ms, then expired at 90 s.
  ASSERT_TRUE(to_send(p.a.session.format_handshake_initiation(p.a.buffer, false, t0)));
  // With `false` a handshake already in progress is left alone. Other tests pass `true`, which
  // yields a fresh initiation even at the same instant.
  EXPECT_TRUE(std::holds_alternative<Done>(p.a.session.format_handshake_initiation(p.a.buffer, false, t0 + 4s)));
  EXPECT_TRUE(std::holds_alternative<Done>(p.a.session.update_timers(p.a.buffer, t0 + 4999ms)));
  int retries = 0;
  bool expired = false;
  // Steps of 100 ms stretch a retry delay to 5.4 s at most, so at least 16 retries fit in 90 s (16
  // × 5.4 = 86.4). At exactly 5 s there are no more than 18.
  for (auto t = t0; t <= t0 + 91s && !expired; t += 100ms) {
    const Outcome o = p.a.session.update_timers(p.a.buffer, t);
    if (to_send(o)) ++retries;
    expired = error_of(o) == SessionError::expired;
  }
  EXPECT_TRUE(expired);
  EXPECT_GE(retries, 16);
  EXPECT_LE(retries, 18);

  Pair q(options);
  q.handshake(t0);
  // Data received and nothing sent back: a keepalive after 10 s.
  const Bytes data = *to_send(q.a.session.encapsulate(ipv4_packet(10), q.a.buffer, t0));
  // The result is dropped on purpose: what counts is that `b` has now received data that it has
  // not answered.
  q.b.session.decapsulate(q.a_addr, data, q.b.buffer, t0);
  EXPECT_TRUE(std::holds_alternative<Done>(q.b.session.update_timers(q.b.buffer, t0 + 9s)));
  auto keepalive = to_send(q.b.session.update_timers(q.b.buffer, t0 + 10s));
  ASSERT_TRUE(keepalive);
  EXPECT_EQ(keepalive->size(), 32u);
  // The initiator's pair is renewed once it is 120 s old and it sends.
  ASSERT_TRUE(to_send(q.a.session.encapsulate(ipv4_packet(10), q.a.buffer, t0 + 121s)));
  auto rekey = to_send(q.a.session.update_timers(q.a.buffer, t0 + 121s));
  ASSERT_TRUE(rekey);
  EXPECT_EQ(rekey->size(), 148u);
  // After 180 s the old pair is refused both ways.
  const Bytes old_data = *to_send(q.a.session.encapsulate(ipv4_packet(10), q.a.buffer, t0 + 179s));
  EXPECT_EQ(error_of(q.b.session.decapsulate(q.a_addr, old_data, q.b.buffer, t0 + 181s)), SessionError::expired);
  // The sender gets an initiation, known by its 148 bytes, in place of sealed data.
  EXPECT_EQ(to_send(q.a.session.encapsulate(ipv4_packet(10), q.a.buffer, t0 + 181s))->size(), 148u);
}

TEST(Session, PersistentKeepaliveEvery25Seconds) {
  Pair p;
  p.handshake(t0);
  // The handshake's last message left `a` at t0, so the 25 s count from there. The default options
  // keep this timer on.
  EXPECT_TRUE(std::holds_alternative<Done>(p.a.session.update_timers(p.a.buffer, t0 + 24s)));
  auto keepalive = to_send(p.a.session.update_timers(p.a.buffer, t0 + 25s));
  ASSERT_TRUE(keepalive);
  EXPECT_EQ(keepalive->size(), 32u);
}

TEST(Session, UnderLoadAnInitiationGetsACookieAndTheRetryWithMac2IsTaken) {
  Pair p;
  p.b.session.force_under_load(true);
  auto init = to_send(p.a.session.format_handshake_initiation(p.a.buffer, true, t0));
  auto cookie = to_send(p.b.session.decapsulate(p.a_addr, *init, p.b.buffer, t0));
  ASSERT_TRUE(cookie);
  ASSERT_EQ(cookie->size(), 64u);
  // The cookie is stored and nothing goes out at once: the retry waits for its timer.
  EXPECT_TRUE(std::holds_alternative<Done>(p.a.session.decapsulate(p.b_addr, *cookie, p.a.buffer, t0)));
  // 5400 ms lies past 5 s plus the largest jitter of 333 ms, so the retry is due whatever delay
  // was drawn.
  auto retry = to_send(p.a.session.update_timers(p.a.buffer, t0 + 5400ms));
  ASSERT_TRUE(retry);
  auto response = to_send(p.b.session.decapsulate(p.a_addr, *retry, p.b.buffer, t0 + 5400ms));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->size(), 92u);
}

// 100,000 initiations with a valid mac1 from one address during a transfer: the flood's
// source gets at most its burst and 20 a second, none of them reaches a DH once the
// responder is under load, and the real peer's handshake and data go through.
TEST(Session, AHandshakeFloodIsLimitedAndTheTransferCompletes) {
  Pair p;
  Side flooder(random_secret(), crypto::x25519_public_key(p.b_secret));
  const SourceAddress flood_addr = v4(127, 0, 0, 9);
  // One datagram is sent again and again. Its mac1 is valid, but its static key is not the
  // expected peer's, so a copy that is fully processed ends in wrong_key.
  const Bytes flood = *to_send(flooder.session.format_handshake_initiation(flooder.buffer, true, t0));
  int passed = 0, dh = 0, delivered = 0;
  bool handshaken = false;
  Bytes pending_init;
  for (int i = 0; i < 100000; ++i) {
    const Instant now = t0 + std::chrono::microseconds(i * 100);  // 10 s in all
    const Outcome o = p.b.session.decapsulate(flood_addr, flood, p.b.buffer, now);
    // Counts whatever the rate limiter let through, cookie replies included.
    if (error_of(o) != SessionError::rate_limited) ++passed;
    // These two errors can be told only after the initiation has been decrypted, so they count the
    // copies that cost a key exchange.
    if (error_of(o) == SessionError::wrong_key || error_of(o) == SessionError::stale_timestamp) ++dh;
    // Each 1000th step is 100 ms of protocol time, which gives the real peer 100 turns among the
    // flood.
    if (i % 1000 == 0) {
      if (!handshaken) {
        auto out = to_send(p.a.session.encapsulate(ipv4_packet(10), p.a.buffer, now));
        // Once an initiation is out, encapsulate only queues the packet, so a retry has to come
        // from the timers.
        if (!out) out = to_send(p.a.session.update_timers(p.a.buffer, now));
        // Carries messages back and forth until one side has no answer, which covers both a cookie
        // reply and a full handshake.
        while (out) {
          auto back = p.b.session.decapsulate(p.a_addr, *out, p.b.buffer, now);
          auto answer = to_send(back);
          if (!answer) break;
          auto reply = p.a.session.decapsulate(p.b_addr, *answer, p.a.buffer, now);
          out = to_send(reply);
          if (p.a.session.time_since_last_handshake(now)) handshaken = true;
        }
      } else {
        const Bytes d = *to_send(p.a.session.encapsulate(ipv4_packet(100), p.a.buffer, now));
        if (std::holds_alternative<WriteToTunnelV4>(p.b.session.decapsulate(p.a_addr, d, p.b.buffer, now))) ++delivered;
      }
    }
  }
  // A burst of 5, 20 a second for 10 s and one for rounding at the edge: 206 of the 100,000.
  EXPECT_LE(passed, 5 + 20 * 10 + 1);
  EXPECT_LE(dh, 5);
  EXPECT_TRUE(handshaken);
  // Of the 100 turns, up to 20 may go to the handshake or be lost.
  EXPECT_GE(delivered, 80);
}

}  // namespace
}  // namespace nimbrel::wireguard::test
