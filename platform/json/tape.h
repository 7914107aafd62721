#pragma once
// The token list a Reader pulls from. Text, parsed values and captured fragments all become
// one of these, so that every source is read by the same code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace nimbrel::json::detail {

enum class TokenType : std::uint8_t {
  begin_object,
  end_object,
  begin_array,
  end_array,
  key,
  null,
  boolean,
  unsigned_integer,
  signed_integer,  // always negative
  floating,
  string,
  error,  // a syntax error or the depth limit; always the last token
};

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

struct Token {
  TokenType type = TokenType::null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;
  std::size_t offset = npos;  // byte index of the token's last character in the text
  std::size_t match = npos;   // begin tokens: index of the matching end token
  std::size_t count = 0;      // begin tokens: number of members or elements
  std::string text;           // string value, key, or error message
};

using Tape = std::vector<Token>;

// Tokens of a JSON text; ends in an error token when the text is not one well-formed
// value of at most 127 nested levels, followed by whitespace only.
Tape tape_from_text(std::string_view text);
// Tokens of a parsed value, keys in the value's own (ascending byte) order.
Tape tape_from_value(const nlohmann::json& value);

}  // namespace nimbrel::json::detail
