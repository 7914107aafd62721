#pragma once
// Holders for secret bytes that overwrite them with zeros when released.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/secret_string.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/crypto_error.h"

namespace nimbrel::crypto {

// Zeroes memory in a way the optimiser cannot drop.
void wipe(void* data, std::size_t size) noexcept;

// Wipes every block it hands back, so a vector's old storage is cleared on growth too.
template <class T>
using WipingAllocator = nimbrel::WipingAllocator<T>;

// Variable-length secret bytes (derived keys, decrypted plaintexts).
using SecretBuffer = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// A fixed-size secret (key, seed, shared secret); zeroed on destruction.
template <std::size_t N>
class SecretArray {
 public:
  static constexpr std::size_t size() noexcept { return N; }

  SecretArray() noexcept = default;
  explicit SecretArray(const ByteArray<N>& bytes) noexcept : bytes_(bytes) {}
  SecretArray(const SecretArray&) noexcept = default;
  SecretArray& operator=(const SecretArray&) noexcept = default;
  ~SecretArray() { wipe(bytes_.data(), N); }

  // Copies exactly N bytes; any other length is InvalidLength.
  static Result<SecretArray, CryptoError> from(ByteView bytes) {
    if (bytes.size() != N) return fail(CryptoError::invalid_length);
    SecretArray out;
    std::copy(bytes.begin(), bytes.end(), out.bytes_.begin());
    return out;
  }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::span<const std::uint8_t, N> view() const noexcept { return bytes_; }
  std::span<std::uint8_t, N> writable() noexcept { return bytes_; }

 private:
  ByteArray<N> bytes_{};
};

}  // namespace nimbrel::crypto
