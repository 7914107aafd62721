#pragma once
// One WireGuard session between our static key and one peer's: the IKpsk2 handshake in
// both roles, cookies, the data messages, and the timers of the protocol (rekey after 120 s
// or 2^60 messages, reject after 180 s or 2^64-2^13-1, handshake retries every 5 s plus up
// to 333 ms for 90 s, keepalive after 10 s, persistent keepalive).
//
// Every operation writes what it yields into the caller's buffer (at least 65,600 bytes is
// always enough) and allocates nothing on the data path. Time comes in as arguments, so a
// test drives the timers with its own clock; the wall clock only stamps initiations.
// Not thread-safe: one owner calls it.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "platform/crypto/x25519.h"
#include "platform/wireguard/handshake_guard.h"
#include "platform/wireguard/session_error.h"

namespace nimbrel::wireguard {

inline constexpr std::size_t initiation_size = 148;
inline constexpr std::size_t response_size = 92;
inline constexpr std::size_t cookie_reply_size = 64;
inline constexpr std::size_t data_header_size = 16;
inline constexpr std::size_t data_overhead = 32;  // header and tag
inline constexpr std::size_t queue_slots = 128;

struct Done {};
struct WriteToNetwork {
  std::span<const std::uint8_t> datagram;
};
struct WriteToTunnelV4 {
  std::span<const std::uint8_t> packet;
  std::array<std::uint8_t, 4> source;
};
struct WriteToTunnelV6 {
  std::span<const std::uint8_t> packet;
  std::array<std::uint8_t, 16> source;
};
using Outcome = std::variant<Done, SessionError, WriteToNetwork, WriteToTunnelV4, WriteToTunnelV6>;

struct SessionOptions {
  std::optional<std::chrono::seconds> persistent_keepalive = std::chrono::seconds(25);
  std::size_t mtu = 1380;  // data is padded to 16 bytes without passing it
  std::function<std::chrono::system_clock::time_point()> wall_clock = [] { return std::chrono::system_clock::now(); };
};

struct SessionStats {
  std::uint64_t tx_bytes = 0;  // every datagram yielded to send
  std::uint64_t rx_bytes = 0;  // every datagram accepted
  std::optional<std::chrono::system_clock::time_point> last_handshake_wall;
};

class Session {
 public:
  Session(const crypto::X25519Secret& own_secret, const crypto::X25519PublicKey& peer_public,
          SessionOptions options = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A new initiation. Without force, nothing while one went out less than 5 s ago.
  Outcome format_handshake_initiation(std::span<std::uint8_t> out, bool force, Instant now);
  // One IP packet (empty: a keepalive). Without a usable key pair the packet waits in one of
  // 128 slots (the oldest is dropped), an initiation is yielded if due, else Done.
  Outcome encapsulate(std::span<const std::uint8_t> packet, std::span<std::uint8_t> out, Instant now);
  // A received datagram. Called with nothing, it yields the next waiting packet to send.
  // A refused datagram changes nothing and yields its error.
  Outcome decapsulate(const std::optional<SourceAddress>& source, std::span<const std::uint8_t> datagram,
                      std::span<std::uint8_t> out, Instant now);
  // Retries, rekeys and keepalives due now; `expired` once the handshake gave up.
  Outcome update_timers(std::span<std::uint8_t> out, Instant now);

  std::optional<std::chrono::nanoseconds> time_since_last_handshake(Instant now) const;
  const SessionStats& stats() const { return stats_; }
  // Answers every initiation without a valid mac2 with a cookie reply.
  void force_under_load(bool on) { guard_.force_load(on); }

  struct State;  // defined apart, for the session's two halves only

 private:
  std::unique_ptr<State> state_;
  SessionStats stats_;
  HandshakeGuard guard_;
  friend struct SessionAccess;
};

}  // namespace nimbrel::wireguard
