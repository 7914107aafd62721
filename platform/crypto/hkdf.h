#pragma once
// HKDF (RFC 5869) with SHA-256 and SHA-512.
#include <cstddef>
#include <span>

#include "platform/base/result.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/secret.h"

namespace nimbrel::crypto {

// Extract: PRK = HMAC(salt, ikm). An empty salt acts as HashLen zero bytes.
SecretArray<32> hkdf_extract_sha256(ByteView salt, ByteView ikm) noexcept;
SecretArray<64> hkdf_extract_sha512(ByteView salt, ByteView ikm) noexcept;

// Expand: `length` bytes of output keying material; more than 255 * HashLen is OutputTooLong.
Result<SecretBuffer, CryptoError> hkdf_expand_sha256(ByteView prk, ByteView info,
                                                     std::size_t length);
Result<SecretBuffer, CryptoError> hkdf_expand_sha512(ByteView prk, ByteView info,
                                                     std::size_t length);

namespace detail {
void hkdf_expand(HashAlgorithm algorithm, ByteView prk, ByteView info,
                 std::span<std::uint8_t> out) noexcept;
void hkdf(HashAlgorithm algorithm, ByteView salt, ByteView ikm, ByteView info,
          std::span<std::uint8_t> out) noexcept;
}  // namespace detail

// Extract then expand to a fixed-size key.
template <std::size_t N>
SecretArray<N> hkdf_sha256(ByteView salt, ByteView ikm, ByteView info) noexcept {
  static_assert(N > 0 && N <= 255 * 32);
  SecretArray<N> out;
  detail::hkdf(HashAlgorithm::sha256, salt, ikm, info, out.writable());
  return out;
}

template <std::size_t N>
SecretArray<N> hkdf_sha512(ByteView salt, ByteView ikm, ByteView info) noexcept {
  static_assert(N > 0 && N <= 255 * 64);
  SecretArray<N> out;
  detail::hkdf(HashAlgorithm::sha512, salt, ikm, info, out.writable());
  return out;
}

}  // namespace nimbrel::crypto
