#pragma once
// The token list a Reader pulls from. Text, parsed values and captured fragments all become
// one of these, so that every source is read by the same code.
//
// A token is 24 bytes. A string or key read from text without escapes stays where it is in
// that text; every other text of a string, key or error sits in the tape's one buffer: a
// tape costs a small multiple of the size of the text it came from, not tens of times.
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
  error,  // a syntax error, the depth limit or the size budget; always the last token
};

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

struct Token {
  TokenType type = TokenType::null;
  bool boolean = false;  // boolean: its value; string, key: the text lies in Tape::source
  // begin tokens: number of members or elements; string, key, error: length of the text
  std::uint32_t count = 0;
  std::size_t offset = npos;  // byte index of the token's last character in the text
  union {
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value;
    double float_value;
    std::size_t match;    // begin tokens: index of the matching end token (npos until known)
    std::size_t text_at;  // string, key, error: where the text starts in Tape::texts (or source)
  };
};

struct Tape {
  std::vector<Token> tokens;
  std::string texts;
  std::string_view source;  // the text the tokens were read from, which must outlive them

  std::string_view text(const Token& t) const {
    const std::string_view from = t.boolean ? source : std::string_view(texts);
    return from.substr(t.text_at, t.count);
  }
  // A token of a type that carries text, with `text` stored.
  Token& push_text(TokenType type, std::string_view text, std::size_t offset = npos) {
    Token t;
    t.type = type;
    t.offset = offset;
    t.text_at = texts.size();
    t.count = static_cast<std::uint32_t>(text.size());
    texts.append(text);
    return tokens.emplace_back(t);
  }
  static Token begin(TokenType type) {
    Token t;
    t.type = type;
    t.match = npos;
    return t;
  }
  std::size_t bytes() const { return tokens.size() * sizeof(Token) + texts.size(); }
};

// The most a tape of a text may take (tokens and texts together): a larger document fails
// with "document too large" where the budget ran out, without reading the rest.
inline constexpr std::size_t default_tape_budget = std::size_t{256} << 20;

// Tokens of a JSON text; ends in an error token when the text is not one well-formed
// value of at most 127 nested levels, followed by whitespace only, or when its tape would
// take more than `budget` bytes. The tape may point into `text`.
Tape tape_from_text(std::string_view text, std::size_t budget = default_tape_budget);
// Tokens of a parsed value, keys in the value's own (ascending byte) order.
Tape tape_from_value(const nlohmann::json& value);

}  // namespace nimbrel::json::detail
