#pragma once
// ContentHash: a BLAKE3 digest in its text form, 64 lower-case hexadecimal characters.
// It names files and chunks everywhere, so a value exists only in that form.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/crypto/blake3.h"

namespace nimbrel::contracts {

// Defined in store_error.h, which holds a ContentHash: include it to read from_hex's failure.
struct StoreError;

class ContentHash {
 public:
  static constexpr std::size_t text_length = 64;

  // 64 zeros: a valid form, so that records holding a hash can start empty.
  ContentHash() : text_(text_length, '0') {}

  // Exactly 64 characters 0-9 a-f; anything else is StoreError::InvalidHash carrying the
  // whole given text.
  static Result<ContentHash, StoreError> from_hex(std::string_view text);
  static Result<ContentHash, StoreError> from_string(std::string&& text);

  const std::string& as_str() const noexcept { return text_; }

  friend bool operator==(const ContentHash&, const ContentHash&) = default;
  friend std::strong_ordering operator<=>(const ContentHash&, const ContentHash&) = default;

 private:
  explicit ContentHash(std::string text) noexcept : text_(std::move(text)) {}
  std::string text_;
};

// BLAKE3 of the bytes in one pass.
ContentHash hash_bytes(std::span<const std::uint8_t> bytes) noexcept;
ContentHash hash_bytes(std::string_view bytes) noexcept;

// The text form of a digest.
ContentHash content_hash_of(const crypto::Blake3Digest& digest) noexcept;

}  // namespace nimbrel::contracts

template <>
struct std::hash<nimbrel::contracts::ContentHash> {
  std::size_t operator()(const nimbrel::contracts::ContentHash& hash) const noexcept {
    return std::hash<std::string>{}(hash.as_str());
  }
};
