#pragma once
// BLAKE2s (RFC 7693) with any digest size from 1 to 32 bytes and an optional key of up to 32
// bytes, and HMAC over BLAKE2s-256. Built here rather than on OpenSSL so that the tunnel's
// handshake hashes without allocating and can copy a hasher mid-stream.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "platform/crypto/bytes.h"

namespace nimbrel::crypto {

class Blake2s {
 public:
  static constexpr std::size_t block_size = 64;
  static constexpr std::size_t max_digest = 32;

  // digest_size 1..32, key at most 32 bytes (longer keys are cut, shorter sizes clamped).
  explicit Blake2s(std::size_t digest_size = max_digest, ByteView key = {}) noexcept;

  Blake2s& update(ByteView data) noexcept;
  // Writes min(out.size(), digest size) bytes. The hasher must not be fed afterwards.
  void finalize(std::span<std::uint8_t> out) noexcept;

 private:
  void compress(const std::uint8_t* block, bool last) noexcept;

  std::uint32_t h_[8];
  std::uint32_t t_[2] = {0, 0};
  std::uint8_t buffer_[block_size];
  std::size_t buffered_ = 0;
  std::size_t digest_size_;
};

// BLAKE2s-256 of the concatenation of the parts.
ByteArray<32> blake2s_hash(std::initializer_list<ByteView> parts) noexcept;
// Keyed BLAKE2s with a 16-byte digest (the tunnel's MAC).
ByteArray<16> blake2s_mac16(ByteView key, ByteView data) noexcept;
// HMAC (RFC 2104) with BLAKE2s-256 as the hash, over the concatenation of the parts.
ByteArray<32> hmac_blake2s(ByteView key, std::initializer_list<ByteView> parts) noexcept;

}  // namespace nimbrel::crypto
