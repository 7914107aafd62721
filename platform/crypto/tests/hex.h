/*
 * Turns hex text into bytes and back for the crypto tests. Bad input throws instead of returning
 * an error, so a typo in a table stops the test that reads it rather than yielding wrong bytes.
 */
#pragma once
// Hex helpers for the vector tables of these tests.
#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/crypto/bytes.h"

namespace nimbrel::crypto::testing {

inline ByteBuffer unhex(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex in a test table");
  };
  if (text.size() % 2 != 0) throw std::invalid_argument("odd hex in a test table");
  ByteBuffer out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The first digit is the high half of the byte: for 4a, 4 << 4 | 10 gives 0x4a.
    out[i] = static_cast<std::uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
  }
  return out;
}

template <std::size_t N>
ByteArray<N> to_array(ByteView bytes) {
  // Must come before the copy, which would otherwise write past out or leave part of it unset.
  if (bytes.size() != N) throw std::invalid_argument("bytes of the wrong size in a test");
  ByteArray<N> out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

template <std::size_t N>
ByteArray<N> unhex_array(std::string_view text) {
  const ByteBuffer bytes = unhex(text);
  if (bytes.size() != N) throw std::invalid_argument("hex of the wrong size in a test table");
  ByteArray<N> out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// Writes lower-case digits, so expected strings compared with it must be lower case too.
inline std::string hex(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

}  // namespace nimbrel::crypto::testing
