/*
 * Packs bytes into base32 text through a small bit accumulator, and finds the value of a single
 * character by searching the same alphabet string.
 */
#include "platform/codec/crockford_base32.h"

namespace nimbrel::codec {

int crockford_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return -1;
  // Letters left out of the alphabet stay refused: no aliases.
  auto pos = crockford_alphabet.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

std::string encode_crockford_base32(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(crockford_alphabet[(buffer >> bits) & 31]);
    }
  }
  // For the single byte 0xFF, 3 bits are left: 111 becomes 11100, or 28, so the text is "ZW".
  if (bits > 0) out.push_back(crockford_alphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

}  // namespace nimbrel::codec
