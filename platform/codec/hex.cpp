/*
 * Writes bytes as lower-case digit pairs and reads pairs of either case back, giving the whole
 * buffer or an error, without a partial result.
 */
#include "platform/codec/hex.h"

namespace nimbrel::codec {
namespace {

constexpr std::string_view lower_digits = "0123456789abcdef";

}  // namespace

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view message(HexError error) {
  switch (error) {
    case HexError::odd_length: return "odd length";
    case HexError::invalid_character: return "invalid character";
  }
  return "invalid hex";
}

std::string encode_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(lower_digits[b >> 4]);
    out.push_back(lower_digits[b & 15]);
  }
  return out;
}

Result<Bytes, HexError> decode_hex(std::string_view text) {
  // Checked before the loop, so `text[i + 1]` stays inside the text; an odd text that also holds a
  // bad character reports odd_length.
  if (text.size() % 2 != 0) return fail(HexError::odd_length);
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_digit_value(text[i]);
    int lo = hex_digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return fail(HexError::invalid_character);
    // The shift binds tighter than "|": "a5" gives 10 << 4 | 5, which is 165.
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

bool is_lower_hex(std::string_view text) {
  for (char c : text) {
    if (lower_digits.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace nimbrel::codec
