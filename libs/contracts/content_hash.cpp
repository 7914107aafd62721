/*
 * Builds ContentHash values through one gate: text from a caller and hex made from a digest both
 * pass is_hash_text before the private constructor runs. Hashing bytes goes through
 * content_hash_of, which reuses from_string.
 */
#include "libs/contracts/content_hash.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "libs/contracts/store_error.h"
#include "platform/crypto/blake3.h"

namespace nimbrel::contracts {

namespace {

bool is_hash_text(std::string_view text) {
  return text.size() == ContentHash::text_length &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

Result<ContentHash, StoreError> ContentHash::from_hex(std::string_view text) {
  if (!is_hash_text(text)) return fail(StoreError{StoreError::InvalidHash{std::string(text)}});
  return ContentHash(std::string(text));
}

Result<ContentHash, StoreError> ContentHash::from_string(std::string&& text) {
  // The text is moved only on the failing branch, so the error takes it whole, and on success it
  // is still intact for the constructor.
  if (!is_hash_text(text)) return fail(StoreError{StoreError::InvalidHash{std::move(text)}});
  return ContentHash(std::move(text));
}

ContentHash hash_bytes(std::span<const std::uint8_t> bytes) noexcept {
  return content_hash_of(crypto::blake3(bytes));
}

ContentHash hash_bytes(std::string_view bytes) noexcept { return hash_bytes(crypto::as_bytes(bytes)); }

ContentHash content_hash_of(const crypto::Blake3Digest& digest) noexcept {
  auto hash = ContentHash::from_string(digest.to_hex());
  // The function is noexcept and returns no Result, so a digest whose text fails the check ends
  // the process.
  if (!hash) {
    std::fputs("internal error: entered unreachable code: blake3 hex is 64 lowercase hex characters\n",
               stderr);
    std::abort();
  }
  return std::move(*hash);
}

}  // namespace nimbrel::contracts
