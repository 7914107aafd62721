/*
 * Runs both sides of the WireGuard handshake. The initiator's write_initiation leaves its chain
 * key and hash in s.pending, and take_response finishes from there and installs the keys;
 * take_cookie_reply only stores a cookie for add_macs to use in later messages. The answering side
 * does its whole part in take_initiation. Both sides must mix the same bytes in the same order, or
 * the next tag does not open. Incoming messages are read at fixed offsets without a length check,
 * so callers must pass complete ones.
 */
#include <algorithm>

#include "platform/crypto/aead.h"
#include "platform/crypto/compare.h"
#include "platform/crypto/random.h"
#include "platform/wireguard/session_state.h"

namespace nimbrel::wireguard {
namespace {

// Offsets of the two 16-byte MACs that end each message. In an initiation the sealed timestamp
// takes bytes 88 to 115, so mac1 starts at 116 and mac2 at 132.
constexpr std::size_t init_mac1 = 116, init_mac2 = 132;
constexpr std::size_t resp_mac1 = 60, resp_mac2 = 76;
// One fixed nonce serves every handshake seal because each key k comes from a new KDF step and
// seals a single payload. Sealing a second payload under the same k would repeat the nonce.
const crypto::ChaCha20Poly1305Nonce zero_nonce{};
const Key32 zero_psk{};

std::uint32_t random_index() {
  std::uint32_t v = 0;
  crypto::random_bytes({reinterpret_cast<std::uint8_t*>(&v), sizeof v});
  return v;
}

crypto::ChaCha20Poly1305Key aead_key(const Key32& k) { return crypto::ChaCha20Poly1305Key(k); }

// `peer` must point to 32 readable bytes. An empty result means that no shared secret came out,
// and callers give up the handshake then.
std::optional<Key32> dh(const crypto::X25519Key& key, const std::uint8_t* peer) {
  crypto::X25519PublicKey public_key;
  std::copy_n(peer, 32, public_key.begin());
  auto shared = key.shared_secret(public_key);
  if (!shared) return std::nullopt;
  Key32 out;
  std::copy_n(shared->data(), 32, out.begin());
  return out;
}

// mac1 under `key` over the bytes before it, and mac2 under the cookie when one is held.
void add_macs(Session::State& s, std::span<std::uint8_t> msg, std::size_t mac1_at, const Key32& key, Instant now) {
  const auto mac1 = crypto::blake2s_mac16(key, msg.first(mac1_at));
  std::copy(mac1.begin(), mac1.end(), msg.begin() + mac1_at);
  // Kept because a cookie reply is sealed with this mac1 as its associated data; take_cookie_reply
  // can't open one without it.
  s.last_mac1_sent = mac1;
  std::fill(msg.begin() + mac1_at + 16, msg.begin() + mac1_at + 32, 0);
  // mac2 also covers mac1, so it has to be computed after mac1 is in place. Without a cookie, or
  // with one that has reached cookie_life, the field stays zero.
  if (s.cookie && now - s.cookie->second < cookie_life) {
    const auto mac2 = crypto::blake2s_mac16(s.cookie->first, msg.first(mac1_at + 16));
    std::copy(mac2.begin(), mac2.end(), msg.begin() + mac1_at + 16);
  }
}

bool mac_matches(const Key32& key, std::span<const std::uint8_t> msg, std::size_t at) {
  const auto mac = crypto::blake2s_mac16(key, msg.first(at));
  return crypto::constant_time_equal(mac, msg.subspan(at, 16));
}

// The response's part of the chain, the same on both sides: the responder's ephemeral key,
// the two DH results, the pre-shared key (zeros), then k for the empty payload.
bool mix_response(Key32& c, Key32& h, Key32& k, std::span<const std::uint8_t> e_r, const std::optional<Key32>& ee,
                  const std::optional<Key32>& se) {
  kdf1(c, c, e_r);
  mix_hash(h, e_r);
  // c and h have already changed here, so callers pass copies they can throw away on failure.
  if (!ee || !se) return false;
  kdf1(c, c, *ee);
  kdf1(c, c, *se);
  Key32 tau;
  kdf3(c, tau, k, c, zero_psk);
  mix_hash(h, tau);
  return true;
}

// Rotates a finished handshake's key pair in, as the side that initiated or answered.
void install(Session::State& s, const Key32& chain, bool initiator, std::uint32_t local, std::uint32_t remote,
             Instant now) {
  Key32 first, second;
  kdf2(first, second, chain, {});
  // Both ends derive the same two keys. Swapping them for the responder makes the key one end uses
  // in one direction the key the other end uses in the opposite one.
  auto kp = initiator ? std::make_unique<Keypair>(first, second) : std::make_unique<Keypair>(second, first);
  crypto::wipe(first.data(), first.size());
  crypto::wipe(second.data(), second.size());
  kp->local_index = local;
  kp->remote_index = remote;
  kp->created = now;
  kp->initiator = initiator;
  if (initiator) {
    // A waiting `next` is newer than `current`, so it is the one kept as `previous`; `current` is
    // then overwritten.
    s.previous = s.next ? std::move(s.next) : std::move(s.current);
    s.current = std::move(kp);
  } else {
    // The responder leaves `current` in place and only parks the new pair in `next`, replacing any
    // pair already there.
    s.next = std::move(kp);
  }
}

}  // namespace

Outcome write_initiation(Session::State& s, SessionStats& stats, std::span<std::uint8_t> out, Instant now) {
  if (!s.static_ok) return SessionError::no_session;
  if (out.size() < initiation_size) return SessionError::invalid_message;
  auto msg = out.first(initiation_size);
  std::fill(msg.begin(), msg.end(), 0);
  PendingInitiation p;
  p.local_index = random_index();
  const auto e_pub = p.ephemeral.public_key();
  msg[0] = initiation_type;
  put_le32(&msg[4], p.local_index);
  std::copy(e_pub.begin(), e_pub.end(), msg.begin() + 8);

  Key32 c = initial_chain_key(), h = initial_hash(), k;
  mix_hash(h, s.peer_public);
  kdf1(c, c, e_pub);
  mix_hash(h, e_pub);
  // Up to add_macs nothing in `s` changes, so a failure here leaves an earlier pending initiation
  // usable.
  const auto es = dh(p.ephemeral, s.peer_public.data());
  if (!es) return SessionError::no_session;
  kdf2(c, k, c, *es);
  // Seals the 32-byte static key into 48 bytes, the last 16 being the tag. The hash so far is the
  // associated data, which ties the payload to all that was mixed before it.
  crypto::chacha20_poly1305_seal_into(aead_key(k), zero_nonce, s.own_public, msg.subspan(40, 48), h);
  // The hash takes in the sealed bytes, not the plain key, so the receiver can do the same step
  // from the message alone.
  mix_hash(h, msg.subspan(40, 48));
  kdf2(c, k, c, {s.static_static.data(), 32});
  const Tai64n stamp = tai64n(s.options.wall_clock());
  crypto::chacha20_poly1305_seal_into(aead_key(k), zero_nonce, stamp, msg.subspan(88, 28), h);
  mix_hash(h, msg.subspan(88, 28));
  crypto::wipe(k.data(), k.size());
  add_macs(s, msg, init_mac1, s.mac1_key_peer, now);

  p.chain = c;
  p.hash = h;
  // Replaces any earlier attempt, so a late response to that one fails with wrong_index.
  s.pending = std::move(p);
  s.last_initiation_sent = now;
  // Retries keep the time of the first attempt; take_response clears it once the handshake
  // succeeds.
  if (!s.round_started) s.round_started = now;
  std::uint16_t jitter = 0;
  crypto::random_bytes({reinterpret_cast<std::uint8_t*>(&jitter), sizeof jitter});
  // Adds 0 to 333 ms, so two peers that started together don't keep retrying in step. A random
  // 1000 gives 1000 % 334 = 332 ms.
  s.retry_due = now + rekey_timeout + std::chrono::milliseconds(jitter % 334);
  s.rekey_wanted = false;
  s.sent_authenticated(now);
  stats.tx_bytes += initiation_size;
  return WriteToNetwork{msg};
}

Outcome take_initiation(Session::State& s, SessionStats& stats, HandshakeGuard& guard,
                        const std::optional<SourceAddress>& source, std::span<const std::uint8_t> in,
                        std::span<std::uint8_t> out, Instant now) {
  // The cheap checks come first: a message with a wrong mac1, or one over the rate limit, costs no
  // DH and is not counted towards the load.
  if (!mac_matches(s.mac1_key_own, in, init_mac1)) return SessionError::invalid_mac;
  if (!guard.allow(source, now)) return SessionError::rate_limited;
  guard.count_initiation(now);
  if (guard.under_load(now)) {
    const auto cookie = guard.cookie_for(source, now);
    // A valid mac2 shows that the sender received the cookie made for this source, so under load
    // only such initiations go on to the DH steps. The others get a cookie reply, or just an error
    // when there is no source to make one for.
    if (!crypto::constant_time_equal(crypto::blake2s_mac16(cookie, in.first(init_mac2)), in.subspan(init_mac2, 16))) {
      if (!source) return SessionError::under_load;
      auto reply = out.first(cookie_reply_size);
      std::fill(reply.begin(), reply.end(), 0);
      reply[0] = cookie_reply_type;
      std::copy_n(in.begin() + 4, 4, reply.begin() + 4);  // the initiator's index
      crypto::XChaCha20Poly1305Nonce nonce;
      crypto::random_bytes(nonce);
      std::copy(nonce.begin(), nonce.end(), reply.begin() + 8);
      // The initiation's mac1 is the associated data, so the reply opens only for the sender of
      // that very message. The 16-byte cookie and its tag fill bytes 32 to 63.
      const auto sealed = crypto::xchacha20_poly1305_seal(crypto::XChaCha20Poly1305Key(s.cookie_key_own), nonce,
                                                          cookie, in.subspan(init_mac1, 16));
      std::copy(sealed.begin(), sealed.end(), reply.begin() + 32);
      stats.tx_bytes += cookie_reply_size;
      return WriteToNetwork{reply};
    }
  }
  Key32 c = initial_chain_key(), h = initial_hash(), k;
  mix_hash(h, s.own_public);
  const auto e_i = in.subspan(8, 32);
  kdf1(c, c, e_i);
  mix_hash(h, e_i);
  const auto es = dh(s.own_key, e_i.data());
  if (!es) return SessionError::invalid_message;
  kdf2(c, k, c, *es);
  Key32 static_key;
  if (!crypto::chacha20_poly1305_open_into(aead_key(k), zero_nonce, in.subspan(40, 48), static_key, h)) {
    return SessionError::invalid_tag;
  }
  mix_hash(h, in.subspan(40, 48));
  // The static key opened correctly but belongs to someone other than this session's peer.
  if (!crypto::constant_time_equal(static_key, s.peer_public)) return SessionError::wrong_key;
  kdf2(c, k, c, {s.static_static.data(), 32});
  Tai64n stamp;
  if (!crypto::chacha20_poly1305_open_into(aead_key(k), zero_nonce, in.subspan(88, 28), stamp, h)) {
    return SessionError::invalid_tag;
  }
  mix_hash(h, in.subspan(88, 28));
  // Stamps are big-endian, so byte order is time order. The new one must be strictly later; a
  // repeated initiation has an equal stamp and is refused.
  if (s.last_timestamp && !std::lexicographical_compare(s.last_timestamp->begin(), s.last_timestamp->end(),
                                                        stamp.begin(), stamp.end())) {
    return SessionError::stale_timestamp;
  }
  // Checked before the stamp is stored, so after this error the same initiation can be taken again
  // with a larger buffer.
  if (out.size() < response_size) return SessionError::invalid_message;

  // Taken: from here on the state changes.
  s.last_timestamp = stamp;
  auto msg = out.first(response_size);
  std::fill(msg.begin(), msg.end(), 0);
  const crypto::X25519Key e_r = crypto::X25519Key::generate();
  const auto e_r_pub = e_r.public_key();
  const std::uint32_t local = random_index();
  const std::uint32_t remote = le32(&in[4]);
  msg[0] = response_type;
  put_le32(&msg[4], local);
  put_le32(&msg[8], remote);
  std::copy(e_r_pub.begin(), e_r_pub.end(), msg.begin() + 12);
  // These two DH results equal the ones take_response computes from the opposite halves of the
  // same key pairs, which is how both chains end up alike.
  if (!mix_response(c, h, k, e_r_pub, dh(e_r, e_i.data()), dh(e_r, s.peer_public.data()))) {
    return SessionError::invalid_message;
  }
  crypto::chacha20_poly1305_seal_into(aead_key(k), zero_nonce, {}, msg.subspan(44, 16), h);
  mix_hash(h, msg.subspan(44, 16));
  crypto::wipe(k.data(), k.size());
  add_macs(s, msg, resp_mac1, s.mac1_key_peer, now);
  install(s, c, false, local, remote, now);
  crypto::wipe(c.data(), c.size());
  // The peer's handshake replaces one of ours that was under way.
  s.pending.reset();
  s.sent_authenticated(now);
  s.received_authenticated(now);
  stats.rx_bytes += initiation_size;
  stats.tx_bytes += response_size;
  return WriteToNetwork{msg};
}

std::optional<SessionError> take_response(Session::State& s, SessionStats& stats, HandshakeGuard& guard,
                                          const std::optional<SourceAddress>& source,
                                          std::span<const std::uint8_t> in, Instant now) {
  if (!s.pending || le32(&in[8]) != s.pending->local_index) return SessionError::wrong_index;
  if (!mac_matches(s.mac1_key_own, in, resp_mac1)) return SessionError::invalid_mac;
  if (!guard.allow(source, now)) return SessionError::rate_limited;
  // Works on copies, so a forged or damaged response leaves the pending handshake intact for the
  // real one.
  Key32 c = s.pending->chain, h = s.pending->hash, k;
  const auto e_r = in.subspan(12, 32);
  if (!mix_response(c, h, k, e_r, dh(s.pending->ephemeral, e_r.data()), dh(s.own_key, e_r.data()))) {
    return SessionError::invalid_message;
  }
  // The payload is empty and only its tag is checked. The array has one element because C++ has no
  // zero-length arrays.
  std::uint8_t nothing[1];
  if (!crypto::chacha20_poly1305_open_into(aead_key(k), zero_nonce, in.subspan(44, 16), {nothing, 0}, h)) {
    return SessionError::invalid_tag;
  }
  // Must come before the reset below, as it still reads the pending local index.
  install(s, c, true, s.pending->local_index, le32(&in[4]), now);
  crypto::wipe(c.data(), c.size());
  s.pending.reset();
  s.round_started.reset();
  s.retry_due.reset();
  s.last_handshake = now;
  stats.last_handshake_wall = s.options.wall_clock();
  s.received_authenticated(now);
  stats.rx_bytes += response_size;
  return std::nullopt;
}

std::optional<SessionError> take_cookie_reply(Session::State& s, std::span<const std::uint8_t> in, Instant now) {
  // A cookie is taken only while an initiation is pending and only if the reply names its index.
  // It sends nothing by itself and leaves retry_due as it was.
  if (!s.pending || le32(&in[4]) != s.pending->local_index) return SessionError::wrong_index;
  crypto::XChaCha20Poly1305Nonce nonce;
  std::copy_n(in.begin() + 8, nonce.size(), nonce.begin());
  auto cookie = crypto::xchacha20_poly1305_open(crypto::XChaCha20Poly1305Key(s.cookie_key_peer), nonce,
                                                in.subspan(32, 32), s.last_mac1_sent);
  if (!cookie || cookie->size() != 16) return SessionError::invalid_tag;
  crypto::ByteArray<16> value;
  std::copy(cookie->begin(), cookie->end(), value.begin());
  // Stored with its arrival time, from which add_macs works out its age.
  s.cookie = std::make_pair(value, now);
  return std::nullopt;
}

}  // namespace nimbrel::wireguard
