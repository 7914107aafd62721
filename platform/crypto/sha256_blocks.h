#pragma once
// Internal to nimbrel_crypto: the SHA-256 compression function over whole 64-byte blocks.
// SHA-256 is built in rather than taken from OpenSSL: OpenSSL's first digest sets up its
// provider tables, milliseconds that a short run (hashing the executable at start) should
// not pay, and the processor's SHA instructions make this as fast as OpenSSL's.
#include <cstddef>
#include <cstdint>

namespace nimbrel::crypto::detail {

using Sha256Blocks = void (*)(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) noexcept;

// Plain C++, on every processor.
void sha256_blocks_portable(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) noexcept;

// The x86-64 SHA extensions, or none when the processor lacks them.
Sha256Blocks sha256_blocks_accelerated() noexcept;

// The fastest of the two here; chosen once.
Sha256Blocks sha256_blocks() noexcept;

}  // namespace nimbrel::crypto::detail
