#pragma once
// BLAKE3 (the reference C implementation with its SIMD code): plain hash, keyed hash,
// key derivation and extendable output.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"

namespace nimbrel::crypto {

// A 32-byte BLAKE3 output, written as 64 lower-case hexadecimal digits.
class Blake3Digest {
 public:
  static constexpr std::size_t size = 32;

  Blake3Digest() = default;
  explicit Blake3Digest(const ByteArray<size>& bytes) noexcept : bytes_(bytes) {}

  const ByteArray<size>& bytes() const noexcept { return bytes_; }
  std::string to_hex() const;
  // Exactly 64 digits 0-9 a-f; anything else (upper case included) is nothing.
  static std::optional<Blake3Digest> from_hex(std::string_view text) noexcept;

  friend bool operator==(const Blake3Digest&, const Blake3Digest&) = default;
  friend auto operator<=>(const Blake3Digest&, const Blake3Digest&) = default;

 private:
  ByteArray<size> bytes_{};
};

using Blake3Key = SecretArray<32>;

class Blake3Hasher {
 public:
  Blake3Hasher() noexcept;  // the plain hash
  static Blake3Hasher keyed(const Blake3Key& key) noexcept;
  // Key derivation mode: the context is a fixed, application-wide text; the key
  // material is then fed with update.
  static Blake3Hasher derive_key(std::string_view context) noexcept;

  Blake3Hasher(const Blake3Hasher& other) noexcept;
  Blake3Hasher& operator=(const Blake3Hasher& other) noexcept;
  ~Blake3Hasher();

  Blake3Hasher& update(ByteView data) noexcept;
  // Neither finalize changes the state: more input may follow.
  Blake3Digest finalize() const noexcept;
  // Extendable output: out.size() bytes starting at byte `seek` of the output stream.
  void finalize(std::span<std::uint8_t> out, std::uint64_t seek = 0) const noexcept;
  // Back to empty input, keeping the mode and key.
  void reset() noexcept;

 private:
  static constexpr std::size_t state_size = 1912;
  alignas(8) unsigned char state_[state_size];
};

Blake3Digest blake3(ByteView data) noexcept;
Blake3Digest blake3_keyed(const Blake3Key& key, ByteView data) noexcept;
SecretArray<32> blake3_derive_key(std::string_view context, ByteView key_material) noexcept;

}  // namespace nimbrel::crypto
