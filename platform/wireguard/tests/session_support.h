/*
 * Joins two sessions by handing the datagrams of one to the other in direct calls, with the time
 * of each step passed in by the test. Pair generates a secret for each side, and each Side owns
 * the buffer its session is given to write into. A test calls handshake() when it wants an
 * established pair, or carries the steps itself. to_send and error_of turn an Outcome into an
 * optional that a test can assert on.
 */
#pragma once
// Two sessions joined in memory, and small IPv4 packets, for the session tests.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/crypto/random.h"
#include "platform/wireguard/session.h"

namespace nimbrel::wireguard::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

inline crypto::X25519Secret random_secret() {
  crypto::X25519Secret s;
  crypto::random_bytes(s.writable());
  return s;
}

// What an outcome asks to send, or nothing.
inline std::optional<Bytes> to_send(const Outcome& o) {
  // Copies the bytes, so the result stays usable after the same buffer is given to a later call.
  if (const auto* w = std::get_if<WriteToNetwork>(&o)) return Bytes(w->datagram.begin(), w->datagram.end());
  return std::nullopt;
}

inline std::optional<SessionError> error_of(const Outcome& o) {
  if (const auto* e = std::get_if<SessionError>(&o)) return *e;
  return std::nullopt;
}

inline SourceAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  SourceAddress s;
  s.bytes = {a, b, c, d};
  s.size = 4;
  return s;
}

// An IPv4 header (checksum not filled) from `source` with `payload` bytes of `fill`.
inline Bytes ipv4_packet(std::size_t payload, std::uint8_t fill = 0xAB, std::array<std::uint8_t, 4> source = {10, 72, 0, 1}) {
  Bytes p(20 + payload, fill);
  p[0] = 0x45;
  p[1] = 0;
  // The total length goes high byte first: 1360 payload bytes make 1380, which is 0x0564, stored
  // as 0x05 and 0x64.
  p[2] = static_cast<std::uint8_t>((20 + payload) >> 8);
  p[3] = static_cast<std::uint8_t>(20 + payload);
  p[8] = 64;
  p[9] = 6;
  std::copy(source.begin(), source.end(), p.begin() + 12);
  p[16] = 10, p[17] = 72, p[18] = 0, p[19] = 2;
  return p;
}

struct Side {
  Side(const crypto::X25519Secret& own, const crypto::X25519PublicKey& peer, SessionOptions options = {})
      : session(own, peer, std::move(options)) {}
  Session session;
  Bytes buffer = Bytes(65600);
};

struct Pair {
  explicit Pair(SessionOptions options = {})
      : a_secret(random_secret()), b_secret(random_secret()),
        a(a_secret, crypto::x25519_public_key(b_secret), options),
        b(b_secret, crypto::x25519_public_key(a_secret), options) {}

  // a initiates; every answer is carried until both sides are quiet.
  void handshake(Instant now) {
    auto init = to_send(a.session.format_handshake_initiation(a.buffer, true, now));
    ASSERT_TRUE(init);
    auto response = to_send(b.session.decapsulate(a_addr, *init, b.buffer, now));
    ASSERT_TRUE(response);
    auto confirm = to_send(a.session.decapsulate(b_addr, *response, a.buffer, now));
    ASSERT_TRUE(confirm);
    const Outcome last = b.session.decapsulate(a_addr, *confirm, b.buffer, now);
    ASSERT_FALSE(error_of(last)) << message(*error_of(last));
  }

  // Members are built in declaration order, so the secrets must stand before the sides that derive
  // their keys from them.
  crypto::X25519Secret a_secret, b_secret;
  Side a, b;
  SourceAddress a_addr = v4(127, 0, 0, 1), b_addr = v4(127, 0, 0, 2);
};

}  // namespace nimbrel::wireguard::test
