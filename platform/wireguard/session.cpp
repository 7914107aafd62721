/*
 * Runs the data path and timers of a session over the shared State. encapsulate() seals a packet
 * under the current key pair, or queues it and asks for a handshake; decapsulate() sends handshake
 * messages to their handlers and opens data messages itself. Both may leave timers and a rekey
 * wish behind, which update_timers() acts on, so it must be called regularly. Each call yields at
 * most one datagram or packet, and waiting packets therefore leave one by one through flush_one().
 */
#include "platform/wireguard/session.h"

#include <algorithm>

#include "platform/wireguard/session_state.h"

namespace nimbrel::wireguard {
namespace {

// Rounds the part beyond the last full MTU up to 16 bytes, capped at the MTU. With an MTU of 1380,
// 100 bytes become 112, 1379 become 1380 rather than 1392, and 1500 become 1508, since the
// overhang of 120 grows to 128.
std::size_t padded_size(std::size_t size, std::size_t mtu) {
  std::size_t last = size;
  if (mtu > 0 && last > mtu) last %= mtu;
  std::size_t padded = (last + 15) & ~std::size_t{15};
  if (mtu > 0 && padded > mtu) padded = mtu;
  return size + (padded > last ? padded - last : 0);
}

}  // namespace

Session::Session(const crypto::X25519Secret& own_secret, const crypto::X25519PublicKey& peer_public,
                 SessionOptions options)
    : state_(std::make_unique<State>(own_secret)) {
  State& s = *state_;
  s.own_public = s.own_key.public_key();
  s.peer_public = peer_public;
  // The static-static result depends on the two static keys only: one DH for the session's life.
  auto ss = s.own_key.shared_secret(peer_public);
  // The exchange can fail to give a secret; the flag tells that case apart from a filled
  // static_static.
  s.static_ok = ss.has_value();
  if (ss) s.static_static = *ss;
  s.mac1_key_peer = labelled_key(label_mac1, peer_public);
  s.cookie_key_peer = labelled_key(label_cookie, peer_public);
  s.mac1_key_own = labelled_key(label_mac1, s.own_public);
  s.cookie_key_own = labelled_key(label_cookie, s.own_public);
  s.options = std::move(options);
}

Session::~Session() = default;

Outcome Session::format_handshake_initiation(std::span<std::uint8_t> out, bool force, Instant now) {
  State& s = *state_;
  if (!force && s.last_initiation_sent && now - *s.last_initiation_sent < rekey_timeout) return Done{};
  return write_initiation(s, stats_, out, now);
}

namespace {

// Builds one data message in out and advances the send counter and timers. It does not test the
// key pair's age or message limit itself; an empty packet makes a keepalive.
Outcome seal(Session::State& s, SessionStats& stats, Keypair& kp, std::span<const std::uint8_t> packet,
             std::span<std::uint8_t> out, Instant now) {
  const std::size_t body = padded_size(packet.size(), s.options.mtu);
  if (out.size() < body + data_overhead) return SessionError::invalid_message;
  out[0] = data_type;
  out[1] = out[2] = out[3] = 0;
  put_le32(&out[4], kp.remote_index);
  put_le64(&out[8], kp.send_counter);
  std::uint8_t* data = out.data() + data_header_size;
  // The header is already written, so a packet that lies inside out must begin at the data area or
  // later; memmove handles the overlap.
  if (!packet.empty() && packet.data() != data) std::memmove(data, packet.data(), packet.size());
  std::memset(data + packet.size(), 0, body - packet.size());
  kp.send.seal(counter_nonce(kp.send_counter), {data, body},
               std::span<std::uint8_t, crypto::aead_tag_size>(data + body, crypto::aead_tag_size));
  // Moving on after every seal keeps a nonce from being used twice under one key.
  ++kp.send_counter;
  // Only the side that initiated asks for a rekey, which keeps both ends from starting one at the
  // same moment.
  if (kp.initiator && kp.send_counter >= rekey_after_messages) s.rekey_wanted = true;
  if (kp.initiator && now - kp.created >= rekey_after_time) s.rekey_wanted = true;
  s.sent_authenticated(now);
  // Set by the first unanswered data packet and not pushed back by later ones: without
  // authenticated traffic from the peer, a handshake falls due 15 s after it. Keepalives expect no
  // answer and leave it alone.
  if (!packet.empty() && !s.new_handshake_due) s.new_handshake_due = now + keepalive_timeout + rekey_timeout;
  const std::size_t total = body + data_overhead;
  stats.tx_bytes += total;
  return WriteToNetwork{out.first(total)};
}

// The oldest waiting packet, sealed, when a key pair can carry it.
std::optional<Outcome> flush_one(Session::State& s, SessionStats& stats, std::span<std::uint8_t> out, Instant now) {
  if (s.queue_count == 0 || !s.usable(s.current.get(), now)) return std::nullopt;
  const std::vector<std::uint8_t>& packet = s.queue[s.queue_head];
  Outcome result = seal(s, stats, *s.current, packet, out, now);
  // The slot's vector stays allocated, so a later push() can reuse its capacity.
  s.queue_head = (s.queue_head + 1) % queue_slots;
  --s.queue_count;
  return result;
}

}  // namespace

Outcome Session::encapsulate(std::span<const std::uint8_t> packet, std::span<std::uint8_t> out, Instant now) {
  State& s = *state_;
  if (padded_size(packet.size(), s.options.mtu) + data_overhead > out.size()) return SessionError::invalid_message;
  if (s.usable(s.current.get(), now)) {
    // Waiting packets leave first so that the order holds.
    if (s.queue_count > 0 && !packet.empty()) {
      // With A and B waiting, a call with C yields A and leaves B and C. The result is never empty
      // here, because the key pair was just found usable and the queue holds at least this packet.
      s.push(packet);
      return *flush_one(s, stats_, out, now);
    }
    return seal(s, stats_, *s.current, packet, out, now);
  }
  if (!packet.empty()) s.push(packet);
  return format_handshake_initiation(out, false, now);
}

Outcome Session::decapsulate(const std::optional<SourceAddress>& source, std::span<const std::uint8_t> datagram,
                             std::span<std::uint8_t> out, Instant now) {
  State& s = *state_;
  if (datagram.empty()) {
    // One call yields one datagram, so a caller drains the queue by repeating this until Done.
    if (auto flushed = flush_one(s, stats_, out, now)) return *flushed;
    return Done{};
  }
  if (datagram.size() < 4 || datagram[1] != 0 || datagram[2] != 0 || datagram[3] != 0) {
    return SessionError::invalid_message;
  }
  switch (datagram[0]) {
    case initiation_type:
      if (datagram.size() != initiation_size) return SessionError::invalid_message;
      return take_initiation(s, stats_, guard_, source, datagram, out, now);
    case response_type: {
      if (datagram.size() != response_size) return SessionError::invalid_message;
      if (auto error = take_response(s, stats_, guard_, source, datagram, now)) return *error;
      if (auto flushed = flush_one(s, stats_, out, now)) return *flushed;
      return seal(s, stats_, *s.current, {}, out, now);  // confirms the session to the responder
    }
    case cookie_reply_type:
      if (datagram.size() != cookie_reply_size) return SessionError::invalid_message;
      if (auto error = take_cookie_reply(s, datagram, now)) return *error;
      return Done{};
    case data_type:
      break;
    default:
      return SessionError::invalid_message;
  }
  if (datagram.size() < data_overhead) return SessionError::invalid_message;
  // The lookup covers the previous and next key pairs too, so packets still in flight across a key
  // change can be opened.
  Keypair* kp = s.by_index(le32(&datagram[4]));
  if (kp == nullptr) return SessionError::wrong_index;
  if (now - kp->created >= reject_after_time) return SessionError::expired;
  const std::uint64_t counter = le64(&datagram[8]);
  if (!kp->window.check(counter)) return SessionError::replayed;
  const std::size_t body = datagram.size() - data_overhead;
  if (out.size() < body) return SessionError::invalid_message;
  std::memcpy(out.data(), datagram.data() + data_header_size, body);
  const std::span<const std::uint8_t, crypto::aead_tag_size> tag(datagram.data() + data_header_size + body,
                                                                 crypto::aead_tag_size);
  if (!kp->receive.open(counter_nonce(counter), out.first(body), tag)) return SessionError::invalid_tag;
  // Recording before the tag verified would let a forged high counter move the window and shut out
  // genuine packets.
  kp->window.record(counter);
  stats_.rx_bytes += datagram.size();
  if (kp == s.next.get()) {  // the initiator's first message confirms our answer
    // The old current pair must move out before next replaces it. The Keypair object itself stays
    // put, so kp remains valid and now equals current.
    s.previous = std::move(s.current);
    s.current = std::move(s.next);
    s.last_handshake = now;
    stats_.last_handshake_wall = s.options.wall_clock();
    s.round_started.reset();
    s.retry_due.reset();
  }
  s.received_authenticated(now);
  // The threshold is 180 - 10 - 5 = 165 s, which leaves the initiator time to renew the keys
  // before they are rejected.
  if (kp->initiator && kp == s.current.get() &&
      now - kp->created >= reject_after_time - keepalive_timeout - rekey_timeout) {
    s.rekey_wanted = true;
  }
  if (body == 0) {  // a keepalive
    if (auto flushed = flush_one(s, stats_, out, now)) return *flushed;
    return Done{};
  }
  // Keepalives returned above without setting this; otherwise two idle peers would answer each
  // other's keepalives endlessly.
  if (!s.keepalive_due) s.keepalive_due = now + keepalive_timeout;
  const std::uint8_t version = out[0] >> 4;
  if (version == 4 && body >= 20) {
    // The IP header's own length strips the padding: a 100-byte packet arrives in a 112-byte body
    // and leaves as 100.
    const std::size_t total = std::size_t(out[2]) << 8 | out[3];
    if (total < 20 || total > body) return SessionError::invalid_message;
    WriteToTunnelV4 packet{out.first(total), {}};
    std::copy_n(out.begin() + 12, 4, packet.source.begin());
    return packet;
  }
  if (version == 6 && body >= 40) {
    // The IPv6 length field leaves out the fixed 40-byte header, so it is added here.
    const std::size_t total = 40 + (std::size_t(out[4]) << 8 | out[5]);
    if (total > body) return SessionError::invalid_message;
    WriteToTunnelV6 packet{out.first(total), {}};
    std::copy_n(out.begin() + 8, 16, packet.source.begin());
    return packet;
  }
  return SessionError::invalid_message;
}

Outcome Session::update_timers(std::span<std::uint8_t> out, Instant now) {
  State& s = *state_;
  // After 540 s all key pairs go, but last_handshake stays and can still be reported.
  if (s.last_handshake && now - *s.last_handshake >= 3 * reject_after_time) {
    s.current.reset();
    s.previous.reset();
    s.next.reset();
  }
  // Tested before the retry below, or a due retry would start another initiation after the 90 s
  // had run out.
  if (s.round_started && now - *s.round_started >= rekey_attempt_time) {
    s.round_started.reset();
    s.retry_due.reset();
    s.pending.reset();
    s.rekey_wanted = false;
    s.new_handshake_due.reset();
    s.clear_queue();
    return SessionError::expired;
  }
  if (s.retry_due && now >= *s.retry_due) return write_initiation(s, stats_, out, now);
  if (s.new_handshake_due && now >= *s.new_handshake_due) {
    s.new_handshake_due.reset();
    return format_handshake_initiation(out, false, now);
  }
  if (s.rekey_wanted && !s.pending) return format_handshake_initiation(out, false, now);
  if (s.usable(s.current.get(), now)) {
    // One keepalive serves both timers, since sealing it clears the first and moves the second on.
    if ((s.keepalive_due && now >= *s.keepalive_due) || (s.persistent_due && now >= *s.persistent_due)) {
      return seal(s, stats_, *s.current, {}, out, now);
    }
  }
  return Done{};
}

std::optional<std::chrono::nanoseconds> Session::time_since_last_handshake(Instant now) const {
  if (!state_->last_handshake) return std::nullopt;
  return std::max(std::chrono::nanoseconds(0), now - *state_->last_handshake);
}

}  // namespace nimbrel::wireguard
