#pragma once
// UTF-8 reading and writing. Invalid input is handled one way throughout this library:
// each maximal ill-formed subsequence (the Unicode Standard's "maximal subpart", as
// browsers and most decoders do it) counts as one U+FFFD.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel::unicode {

inline constexpr char32_t replacement_character = U'\uFFFD';

struct Utf8Char {
  char32_t code_point;  // U+FFFD for an ill-formed sequence
  std::uint8_t length;  // bytes taken, at least 1
  bool valid;
};

// The character that starts at byte `pos` (pos < text.size()).
Utf8Char decode_utf8_char(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view bytes);

// The bytes as text, each ill-formed sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a scalar value; surrogates and values above U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// Characters (Unicode scalar values), an ill-formed sequence counting as one.
std::size_t code_point_count(std::string_view text);

}  // namespace nimbrel::unicode
