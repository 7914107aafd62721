// JSON text to tokens: a scanner of the JSON grammar under a parser that follows the
// grammar's states, in one pass over the text. What it accepts, the values it decodes and the
// failures it words (with the place each is reported at) are pinned by the reader's tests and
// checked against an outside JSON reader on random texts.
//
// Positions: `pos_` counts the characters the scanner has consumed, the end of the text
// counting as one more when it was reached; a failure is reported at the last character
// consumed.
//
// The scanner class is shared by its two files: the lexing half (text_scan.cpp) and the parsing
// half (text_tape.cpp). Internal to the library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/json/reader.h"
#include "platform/json/tape.h"

namespace nimbrel::json::detail::text {


// An array or object at this level fails; the top-level value is level 1.
inline constexpr std::size_t depth_limit = max_text_depth + 1;
// From this size on, a text's tokens are given all the room they could need at once.
inline constexpr std::size_t large_text = std::size_t{1} << 20;

enum class Lex : std::uint8_t {
  begin_object,
  end_object,
  begin_array,
  end_array,
  colon,
  comma,
  string,
  unsigned_integer,
  signed_integer,
  floating,
  literal_true,
  literal_false,
  literal_null,
  end_of_input,  // the end of the text, or a NUL byte outside a string
  error,
};

enum class LexError : std::uint8_t {
  value,  // a character that starts no token
  ident,  // a literal spelled wrong
  number,
  eof_in_string,
  control,
  utf8,
  escape,
  leading_surrogate,
  trailing_surrogate,
};

enum class Context : std::uint8_t { value, object_key, object_separator, array, object };

inline bool is_whitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(unsigned char c) { return static_cast<unsigned>(c - '0') < 10u; }

class TapeScanner {
 public:
  TapeScanner(std::string_view text, std::size_t budget)
      : begin_(reinterpret_cast<const unsigned char*>(text.data())),
        end_(begin_ + text.size()),
        p_(begin_),
        size_(text.size()),
        budget_(budget) {
    tape_.source = text;
    // A token takes at least a byte of text. A large text gets room for as many tokens as it
    // could hold, within the budget, so that they are never copied while growing (pages of the
    // room that are never written are never taken from the system); a small one starts small.
    const std::size_t most = std::min(text.size() + 2, budget / sizeof(Token) + 1);
    tape_.tokens.reserve(text.size() >= large_text ? most : std::min(most, text.size() / 8 + 8));
  }

  Tape run();

 private:
  // ---- scanner ----
  Lex scan();
  Lex scan_literal(const char* rest, std::size_t length, Lex kind);
  Lex scan_number(const unsigned char* first);
  Lex scan_string();
  Lex scan_escaped_string(const unsigned char* first);
  bool scan_utf8();
  int scan_hex4();

  Lex lex_fail(LexError e) {
    error_ = e;
    return Lex::error;
  }
  // The failing character is consumed; at the end of the text, the end is.
  Lex lex_fail_here(LexError e) {
    if (p_ == end_) {
      pos_ = size_ + 1;
    } else {
      ++p_;
      pos_ = static_cast<std::size_t>(p_ - begin_);
    }
    return lex_fail(e);
  }

  // ---- tokens ----
  bool room(std::size_t text = 0) const {
    return (tape_.tokens.size() + 2) * sizeof(Token) + tape_.texts.size() + text <= budget_;
  }
  std::size_t last_consumed() const { return pos_ == 0 ? npos : std::min(pos_, size_) - 1; }
  void fail(std::size_t offset, std::string_view message) { tape_.push_text(TokenType::error, message, offset); }
  bool too_large() {
    fail(last_consumed(), "document too large");
    return false;
  }
  void count_element() {
    if (!open_.empty() && tape_.tokens[open_.back()].type == TokenType::begin_array) {
      ++tape_.tokens[open_.back()].count;
    }
  }
  bool open(TokenType type);
  bool close(TokenType type);
  bool scalar(Lex lexed);
  bool push_string(TokenType type);
  // An object member's key (`lexed`) and the colon after it; false once a failure is recorded.
  bool key_and_colon(Lex lexed);

  // ---- failures ----
  void unexpected(Lex lexed, Context context);
  std::string_view lexer_message() const;
  char last_significant_before(std::size_t end) const {
    while (end > 0) {
      const unsigned char c = begin_[--end];
      if (!is_whitespace(c)) return static_cast<char>(c);
    }
    return '\0';
  }
  std::string_view end_of_input_message() const {
    const char last = last_significant_before(size_);
    if (open_.empty() || last == ',' || last == ':') return "EOF while parsing a value";
    return tape_.tokens[open_.back()].type == TokenType::begin_array ? "EOF while parsing a list"
                                                                     : "EOF while parsing an object";
  }

  const unsigned char* const begin_;
  const unsigned char* const end_;
  const unsigned char* p_;
  const std::size_t size_;
  const std::size_t budget_;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;  // where the last token began

  // The last token's value.
  LexError error_ = LexError::value;
  bool read_string_or_number_ = false;
  bool string_in_source_ = false;
  std::size_t string_at_ = 0;
  std::size_t string_length_ = 0;
  std::uint64_t unsigned_ = 0;
  std::int64_t signed_ = 0;
  double float_ = 0;

  // The begin tokens of the containers open, innermost last.
  class OpenStack {
   public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    std::size_t back() const { return at_[size_ - 1]; }
    void push_back(std::size_t index) { at_[size_++] = index; }
    void pop_back() { --size_; }

   private:
    std::size_t at_[depth_limit];  // only the first size_ are set
    std::size_t size_ = 0;
  };

  Tape tape_;
  OpenStack open_;
};

}  // namespace nimbrel::json::detail::text
