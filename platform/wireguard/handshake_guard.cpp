/*
 * Rations handshake work per source address and judges when the responder is busy. allow() spends
 * tokens and remembers its latest refusal, count_initiation() fills a one-second window, and
 * under_load() reads both without changing them. cookie_for() derives cookies from a secret it
 * renews on demand.
 */
#include "platform/wireguard/handshake_guard.h"

#include <algorithm>

#include "platform/crypto/blake2s.h"
#include "platform/crypto/random.h"

namespace nimbrel::wireguard {
namespace {
constexpr auto second = std::chrono::seconds(1);
constexpr auto cookie_secret_life = std::chrono::seconds(120);
}  // namespace

std::size_t HandshakeGuard::Hash::operator()(const SourceAddress& a) const noexcept {
  std::size_t h = a.size;
  for (std::size_t i = 0; i < a.size; ++i) h = h * 131 + a.bytes[i];
  return h;
}

void HandshakeGuard::prune(Instant now) {
  // A bucket idle for a second is full again: forgetting it changes nothing.
  std::erase_if(buckets_, [now](const auto& entry) { return now - entry.second.refilled >= second; });
}

bool HandshakeGuard::allow(const std::optional<SourceAddress>& source, Instant now) {
  Bucket* bucket = &unaddressed_;
  if (source) {
    auto found = buckets_.find(*source);
    if (found == buckets_.end()) {
      // Pruning scans the whole map, so it waits until a new address meets a full table.
      if (buckets_.size() >= max_tracked) prune(now);
      found = buckets_.emplace(*source, Bucket{double(burst), now}).first;
    }
    bucket = &found->second;
  }
  if (now > bucket->refilled) {
    const double elapsed = std::chrono::duration<double>(now - bucket->refilled).count();
    // An empty bucket holds 2 tokens after 100 ms and reaches the cap of 5 after 250 ms.
    bucket->tokens = std::min<double>(burst, bucket->tokens + elapsed * per_second);
  }
  bucket->refilled = now;
  if (bucket->tokens < 1.0) {
    last_drop_ = now;
    return false;
  }
  bucket->tokens -= 1.0;
  return true;
}

void HandshakeGuard::count_initiation(Instant now) {
  if (now - window_start_ >= second) {
    window_start_ = now;
    window_count_ = 0;
  }
  ++window_count_;
}

bool HandshakeGuard::under_load(Instant now) const {
  if (forced_) return true;
  if (last_drop_ && now - *last_drop_ < second) return true;
  // The comparison is strict: the 65th initiation in a window is the first to count as load.
  return now - window_start_ < second && window_count_ > load_threshold;
}

crypto::ByteArray<16> HandshakeGuard::cookie_for(const std::optional<SourceAddress>& source, Instant now) {
  // Until the renewal an address keeps the same cookie, so cookies can be recomputed instead of
  // stored per source.
  if (!secret_born_ || now - *secret_born_ >= cookie_secret_life) {
    crypto::random_bytes(secret_);
    secret_born_ = now;
  }
  const SourceAddress none{};
  return crypto::blake2s_mac16(secret_, source ? source->view() : none.view());
}

}  // namespace nimbrel::wireguard
