#pragma once
// Base64 of RFC 4648: the standard alphabet ("+", "/") and the URL-safe one ("-", "_").
// Decoding is strict: no white space, no character of the other alphabet, and the unused
// low bits of the last character must be zero. Trimming or dropping "=" beforehand is the
// caller's choice.
#include <span>
#include <string>
#include <string_view>

#include "platform/base/ascii.h"
#include "platform/base/result.h"
#include "platform/codec/bytes.h"

namespace nimbrel::codec {

enum class Base64Alphabet { standard, url };

enum class Base64Padding {
  required,   // the length a multiple of four, "=" exactly as an encoder writes it
  forbidden,  // no "=" at all
  optional,   // either of the two forms above; short padding ("YQ=") is still refused
};

enum class Base64Error {
  invalid_character,       // outside the alphabet, white space included
  invalid_length,          // a last group of one character
  invalid_padding,         // "=" where the padding rule does not allow it
  non_zero_trailing_bits,  // the last character carries bits that are no data
};

std::string_view message(Base64Error error);

std::string encode_base64(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet, bool padded);

// Standard alphabet with padding.
inline std::string encode_base64(std::span<const std::uint8_t> bytes) {
  return encode_base64(bytes, Base64Alphabet::standard, true);
}
// URL-safe alphabet without padding.
inline std::string encode_base64url(std::span<const std::uint8_t> bytes) {
  return encode_base64(bytes, Base64Alphabet::url, false);
}

Result<Bytes, Base64Error> decode_base64(std::string_view text, Base64Alphabet alphabet,
                                         Base64Padding padding);

// Standard alphabet, padding required.
inline Result<Bytes, Base64Error> decode_base64(std::string_view text) {
  return decode_base64(text, Base64Alphabet::standard, Base64Padding::required);
}
// URL-safe alphabet, padding refused.
inline Result<Bytes, Base64Error> decode_base64url(std::string_view text) {
  return decode_base64(text, Base64Alphabet::url, Base64Padding::forbidden);
}

// What people paste: standard alphabet, ASCII white space at either end ignored, padding
// optional.
inline Result<Bytes, Base64Error> decode_base64_lenient(std::string_view text) {
  return decode_base64(ascii_trim(text), Base64Alphabet::standard, Base64Padding::optional);
}

}  // namespace nimbrel::codec
