#pragma once
// Hexadecimal: two digits per byte, high nibble first.
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/codec/bytes.h"

namespace nimbrel::codec {

enum class HexError { odd_length, invalid_character };

std::string_view message(HexError error);

// Lower-case digits.
std::string encode_hex(std::span<const std::uint8_t> bytes);

// Digits of either case.
Result<Bytes, HexError> decode_hex(std::string_view text);

// The value of one digit of either case; -1 for any other character.
int hex_digit_value(char c);

// Whether every character is 0-9 or a-f (the empty text included); length is not checked.
bool is_lower_hex(std::string_view text);

}  // namespace nimbrel::codec
