#pragma once
// Crockford's base32 alphabet, shared by identifiers and short tags.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel::codec {

inline constexpr std::string_view crockford_alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The digit value of a character, either case; -1 for anything else (I, L, O, U included).
int crockford_digit(char c);

// Bytes as a bit stream, most significant bit of the first byte first, five bits per
// upper-case character; the last character is filled with zero bits; no padding.
std::string encode_crockford_base32(std::span<const std::uint8_t> bytes);

}  // namespace nimbrel::codec
