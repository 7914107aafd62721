/*
 * Holds what the handshake and data halves of a session share: key pairs, the initiation in
 * progress, the packet queue and the timer deadlines. A handshake moves from PendingInitiation to
 * a Keypair, which State keeps as next until the peer confirms it, or as current. Deadlines are
 * optional instants, where empty means not armed; the methods here only set or clear them, and
 * Session::update_timers() compares them with the clock. The byte helpers give the wire format its
 * little-endian order.
 */
#pragma once
// The inside of Session, shared by its handshake and data halves. Not part of the interface.
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/crypto/aead_context.h"
#include "platform/crypto/x25519_key.h"
#include "platform/wireguard/noise.h"
#include "platform/wireguard/replay_window.h"
#include "platform/wireguard/session.h"

namespace nimbrel::wireguard {

inline constexpr auto rekey_after_time = std::chrono::seconds(120);
inline constexpr auto reject_after_time = std::chrono::seconds(180);
inline constexpr auto rekey_attempt_time = std::chrono::seconds(90);
inline constexpr auto rekey_timeout = std::chrono::seconds(5);
inline constexpr auto keepalive_timeout = std::chrono::seconds(10);
inline constexpr auto cookie_life = std::chrono::seconds(120);
inline constexpr std::uint64_t rekey_after_messages = std::uint64_t{1} << 60;

enum MessageType : std::uint8_t { initiation_type = 1, response_type = 2, cookie_reply_type = 3, data_type = 4 };

// Shifting instead of copying memory gives the same bytes on every host: 0x01020304 is stored as
// 04 03 02 01.
inline void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_le64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t le32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline std::uint64_t le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
// The 12-byte nonce is four zero bytes followed by the little-endian counter, so it is unique per
// key as long as the counter never repeats.
inline crypto::ChaCha20Poly1305Nonce counter_nonce(std::uint64_t counter) {
  crypto::ChaCha20Poly1305Nonce nonce{};
  put_le64(nonce.data() + 4, counter);
  return nonce;
}

// The transport keys of one finished handshake, one per direction. Outgoing headers carry
// remote_index, while the peer's messages name local_index.
struct Keypair {
  Keypair(const Key32& send_key, const Key32& receive_key)
      : send(crypto::ChaCha20Poly1305Key(send_key)), receive(crypto::ChaCha20Poly1305Key(receive_key)) {}
  crypto::ChaCha20Poly1305Context send;
  crypto::ChaCha20Poly1305Context receive;
  std::uint32_t local_index = 0;
  std::uint32_t remote_index = 0;
  std::uint64_t send_counter = 0;
  ReplayWindow window;
  Instant created{};
  bool initiator = false;
};

struct PendingInitiation {
  std::uint32_t local_index = 0;
  // Each new PendingInitiation generates its own ephemeral key, so one is not carried over between
  // attempts.
  crypto::X25519Key ephemeral = crypto::X25519Key::generate();
  Key32 chain{};
  Key32 hash{};
};

struct Session::State {
  explicit State(const crypto::X25519Secret& secret) : own_key(crypto::X25519Key::from_secret(secret)) {}
  crypto::X25519Key own_key;
  Key32 own_public{};
  Key32 peer_public{};
  crypto::X25519SharedSecret static_static;  // depends on the two static keys only
  bool static_ok = false;
  Key32 mac1_key_peer{}, cookie_key_peer{}, mac1_key_own{}, cookie_key_own{};
  SessionOptions options;

  // Empty when no initiation of ours awaits an answer; update_timers() then lets a wanted rekey
  // start one.
  std::optional<PendingInitiation> pending;
  crypto::ByteArray<16> last_mac1_sent{};
  std::optional<Instant> last_initiation_sent;
  std::optional<Instant> round_started;  // first initiation of the current attempt
  std::optional<Instant> retry_due;
  bool rekey_wanted = false;
  std::optional<Tai64n> last_timestamp;
  std::optional<std::pair<crypto::ByteArray<16>, Instant>> cookie;

  // Sending uses current only. As responder, a new pair waits in next until the initiator's first
  // data message opens under it; the old current then becomes previous and serves late arrivals.
  std::unique_ptr<Keypair> current, previous, next;
  std::optional<Instant> last_handshake;

  // A ring of queue_count packets starting at queue_head, oldest first.
  std::array<std::vector<std::uint8_t>, queue_slots> queue;
  std::size_t queue_head = 0, queue_count = 0;

  std::optional<Instant> keepalive_due;      // data came in and nothing went out since
  std::optional<Instant> new_handshake_due;  // data went out and nothing came back since
  // Authenticated traffic in either direction pushes this back, so persistent keepalives go out
  // only on a quiet link.
  std::optional<Instant> persistent_due;

  // Governs sending; the receive path tests age and counter on its own. Null is accepted and
  // counts as unusable.
  bool usable(const Keypair* kp, Instant now) const {
    return kp != nullptr && now - kp->created < reject_after_time && kp->send_counter < reject_after_messages;
  }
  Keypair* by_index(std::uint32_t index) const {
    for (Keypair* kp : {current.get(), previous.get(), next.get()}) {
      if (kp != nullptr && kp->local_index == index) return kp;
    }
    return nullptr;
  }
  void push(std::span<const std::uint8_t> packet) {
    if (queue_count == queue_slots) {  // the oldest goes
      queue_head = (queue_head + 1) % queue_slots;
      --queue_count;
    }
    // With the head at 5 and all 128 slots taken, the head moves to 6 and the packet lands in (6 +
    // 127) % 128 = 5, the slot just freed.
    queue[(queue_head + queue_count) % queue_slots].assign(packet.begin(), packet.end());
    ++queue_count;
  }
  // Only the positions are reset; the old packet bytes stay in their vectors until overwritten.
  void clear_queue() { queue_head = queue_count = 0; }
  void sent_authenticated(Instant now) {
    // What was just sent already tells the peer we are alive, so no separate keepalive is owed.
    keepalive_due.reset();
    if (options.persistent_keepalive) persistent_due = now + *options.persistent_keepalive;
  }
  void received_authenticated(Instant now) {
    new_handshake_due.reset();
    if (options.persistent_keepalive) persistent_due = now + *options.persistent_keepalive;
  }
};

// Handshake messages (handshake.cpp).
Outcome write_initiation(Session::State& s, SessionStats& stats, std::span<std::uint8_t> out, Instant now);
Outcome take_initiation(Session::State& s, SessionStats& stats, HandshakeGuard& guard,
                        const std::optional<SourceAddress>& source, std::span<const std::uint8_t> in,
                        std::span<std::uint8_t> out, Instant now);
// On success the new key pair is current; the caller sends the first packet.
std::optional<SessionError> take_response(Session::State& s, SessionStats& stats, HandshakeGuard& guard,
                                          const std::optional<SourceAddress>& source,
                                          std::span<const std::uint8_t> in, Instant now);
std::optional<SessionError> take_cookie_reply(Session::State& s, std::span<const std::uint8_t> in, Instant now);

}  // namespace nimbrel::wireguard
