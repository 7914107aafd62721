#pragma once
// Random bytes from the operating system's generator.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"

namespace nimbrel::crypto {

// Fills the buffer from the kernel's generator; never fails (aborts if the kernel cannot serve).
void random_bytes(std::span<std::uint8_t> out) noexcept;

template <std::size_t N>
ByteArray<N> random_array() noexcept {
  ByteArray<N> out;
  random_bytes(out);
  return out;
}

template <std::size_t N>
SecretArray<N> random_secret() noexcept {
  SecretArray<N> out;
  random_bytes(out.writable());
  return out;
}

}  // namespace nimbrel::crypto
