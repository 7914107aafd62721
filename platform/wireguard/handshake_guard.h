#pragma once
// The responder's defence against handshake floods: a token bucket per source address
// (20 a second, burst 5), the "under load" judgement that makes initiations without a valid
// mac2 get a cookie reply before any DH, and the cookie secret that changes every 120 s.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "platform/crypto/bytes.h"

namespace nimbrel::wireguard {

using Instant = std::chrono::steady_clock::time_point;

// An IPv4 or IPv6 address as bytes (IPv4 in the first four), or none for datagrams that
// arrived without one (through a relay).
struct SourceAddress {
  std::array<std::uint8_t, 16> bytes{};
  std::uint8_t size = 0;  // 4 or 16
  crypto::ByteView view() const noexcept { return {bytes.data(), size}; }
  friend bool operator==(const SourceAddress&, const SourceAddress&) = default;
};

class HandshakeGuard {
 public:
  static constexpr int per_second = 20;
  static constexpr int burst = 5;
  static constexpr std::size_t load_threshold = 64;  // initiations in a second
  static constexpr std::size_t max_tracked = 4096;

  // Takes one token of the source; false (and a drop remembered) when none is left.
  bool allow(const std::optional<SourceAddress>& source, Instant now);
  // Counts an initiation that passed the bucket.
  void count_initiation(Instant now);
  // A drop within the last second, more than 64 initiations in it, or forced.
  bool under_load(Instant now) const;
  void force_load(bool on) { forced_ = on; }

  // The 16-byte cookie of a source: keyed BLAKE2s of its address under the current secret.
  crypto::ByteArray<16> cookie_for(const std::optional<SourceAddress>& source, Instant now);

 private:
  struct Bucket {
    double tokens = burst;
    Instant refilled{};
  };
  struct Hash {
    std::size_t operator()(const SourceAddress& a) const noexcept;
  };
  void prune(Instant now);

  std::unordered_map<SourceAddress, Bucket, Hash> buckets_;
  Bucket unaddressed_;
  std::optional<Instant> last_drop_;
  Instant window_start_{};
  std::size_t window_count_ = 0;
  bool forced_ = false;
  crypto::ByteArray<32> secret_{};
  std::optional<Instant> secret_born_;
};

}  // namespace nimbrel::wireguard
