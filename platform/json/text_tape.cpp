// JSON text to tokens: a scanner of the JSON grammar under a parser that follows the
// grammar's states, in one pass over the text. What it accepts, the values it decodes and the
// failures it words (with the place each is reported at) are pinned by the reader's tests and
// checked against an outside JSON reader on random texts.
//
// Positions: `pos_` counts the characters the scanner has consumed, the end of the text
// counting as one more when it was reached; a failure is reported at the last character
// consumed.
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <new>
#include <string>
#include <string_view>

#include "platform/json/tape.h"

namespace nimbrel::json::detail {
namespace {

// An array or object at this level fails; the top-level value is level 1.
constexpr std::size_t depth_limit = 128;
// From this size on, a text's tokens are given all the room they could need at once.
constexpr std::size_t large_text = std::size_t{1} << 20;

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

bool is_whitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return static_cast<unsigned>(c - '0') < 10u; }

// Bytes that stand for themselves inside a string: printable ASCII but the quote and backslash.
struct PlainTable {
  bool plain[256] = {};
  constexpr PlainTable() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr PlainTable plain_bytes;

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A number the fast conversion calls out of range, the way the C library rounds it: an
// infinity (refused later) or a value near zero. The "C" locale, so that '.' is the point.
double slow_double(const char* first, const char* last) {
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string copy(first, last);
  return ::strtod_l(copy.c_str(), nullptr, c_locale);
}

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

Lex TapeScanner::scan() {
  while (p_ != end_ && is_whitespace(*p_)) ++p_;
  start_ = static_cast<std::size_t>(p_ - begin_);
  if (p_ == end_) {
    pos_ = size_ + 1;
    return Lex::end_of_input;
  }
  const unsigned char* first = p_++;
  pos_ = start_ + 1;
  switch (*first) {
    case '{': return Lex::begin_object;
    case '}': return Lex::end_object;
    case '[': return Lex::begin_array;
    case ']': return Lex::end_array;
    case ':': return Lex::colon;
    case ',': return Lex::comma;
    case '"': return scan_string();
    case 't': return scan_literal("rue", 3, Lex::literal_true);
    case 'f': return scan_literal("alse", 4, Lex::literal_false);
    case 'n': return scan_literal("ull", 3, Lex::literal_null);
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      return scan_number(first);
    case '\0': return Lex::end_of_input;
    default: return lex_fail(LexError::value);
  }
}

Lex TapeScanner::scan_literal(const char* rest, std::size_t length, Lex kind) {
  for (std::size_t i = 0; i < length; ++i) {
    if (p_ == end_ || *p_ != static_cast<unsigned char>(rest[i])) return lex_fail_here(LexError::ident);
    ++p_;
  }
  pos_ = static_cast<std::size_t>(p_ - begin_);
  return kind;
}

Lex TapeScanner::scan_number(const unsigned char* first) {
  read_string_or_number_ = true;
  const bool negative = *first == '-';
  unsigned char lead = *first;
  if (negative) {
    if (p_ == end_ || !is_digit(*p_)) return lex_fail_here(LexError::number);
    lead = *p_++;
  }
  const unsigned char* digits = p_ - 1;
  if (lead != '0') {
    while (p_ != end_ && is_digit(*p_)) ++p_;
  }
  const unsigned char* digits_end = p_;
  bool integer = true;
  if (p_ != end_ && *p_ == '.') {
    integer = false;
    ++p_;
    if (p_ == end_ || !is_digit(*p_)) return lex_fail_here(LexError::number);
    while (p_ != end_ && is_digit(*p_)) ++p_;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    integer = false;
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return lex_fail_here(LexError::number);
    while (p_ != end_ && is_digit(*p_)) ++p_;
  }
  pos_ = static_cast<std::size_t>(p_ - begin_);

  if (integer) {
    // At most 20 digits fit; past 2^64-1 (or below -2^63) the number is read as floating.
    std::uint64_t magnitude = 0;
    bool fits = digits_end - digits <= 20;
    for (const unsigned char* d = digits; fits && d != digits_end; ++d) {
      const std::uint64_t digit = *d - '0';
      if (magnitude > (UINT64_MAX - digit) / 10) fits = false;
      magnitude = magnitude * 10 + digit;
    }
    if (fits && !negative) {
      unsigned_ = magnitude;
      return Lex::unsigned_integer;
    }
    if (fits && magnitude == 0) {  // "-0" is the integer 0
      unsigned_ = 0;
      return Lex::unsigned_integer;
    }
    if (fits && magnitude <= std::uint64_t{1} << 63) {
      signed_ = static_cast<std::int64_t>(0 - magnitude);
      return Lex::signed_integer;
    }
  }
  const char* text_first = reinterpret_cast<const char*>(first);
  const char* text_last = reinterpret_cast<const char*>(p_);
  const auto converted = std::from_chars(text_first, text_last, float_);
  if (converted.ec == std::errc::result_out_of_range) float_ = slow_double(text_first, text_last);
  return Lex::floating;
}

// Well-formed UTF-8 of one character whose first byte is at p_ (not ASCII): overlong forms,
// surrogates and code points past U+10FFFF are refused, at the first byte that breaks it.
bool TapeScanner::scan_utf8() {
  const unsigned char c = *p_;
  unsigned char low = 0x80, high = 0xBF;
  int more = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    more = 1;
  } else if (c == 0xE0) {
    more = 2;
    low = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    more = 2;
  } else if (c == 0xED) {
    more = 2;
    high = 0x9F;
  } else if (c == 0xF0) {
    more = 3;
    low = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    more = 3;
  } else if (c == 0xF4) {
    more = 3;
    high = 0x8F;
  } else {
    lex_fail_here(LexError::utf8);
    return false;
  }
  ++p_;
  for (int i = 0; i < more; ++i) {
    if (p_ == end_ || *p_ < low || *p_ > high) {
      lex_fail_here(LexError::utf8);
      return false;
    }
    ++p_;
    low = 0x80;
    high = 0xBF;
  }
  return true;
}

Lex TapeScanner::scan_string() {
  read_string_or_number_ = true;
  const unsigned char* first = p_;
  for (;;) {
    while (p_ != end_ && plain_bytes.plain[*p_]) ++p_;
    if (p_ == end_) return lex_fail_here(LexError::eof_in_string);
    const unsigned char c = *p_;
    if (c == '"') {
      string_in_source_ = true;
      string_at_ = static_cast<std::size_t>(first - begin_);
      string_length_ = static_cast<std::size_t>(p_ - first);
      ++p_;
      pos_ = static_cast<std::size_t>(p_ - begin_);
      return Lex::string;
    }
    if (c == '\\') return scan_escaped_string(first);
    if (c < 0x20) return lex_fail_here(LexError::control);
    if (!scan_utf8()) return Lex::error;
  }
}

// Four hex digits after "\u"; -1 (with the failing character consumed) when they are not.
int TapeScanner::scan_hex4() {
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = p_ == end_ ? -1 : hex_value(*p_);
    if (digit < 0) {
      lex_fail_here(LexError::escape);
      return -1;
    }
    value = value * 16 + digit;
    ++p_;
  }
  return value;
}

// A string with escapes is decoded into the tape's texts, from its first escape on.
Lex TapeScanner::scan_escaped_string(const unsigned char* first) {
  std::string& out = tape_.texts;
  const std::size_t at = out.size();
  out.append(reinterpret_cast<const char*>(first), static_cast<std::size_t>(p_ - first));
  const auto failed = [&](Lex lexed) {
    out.resize(at);
    return lexed;
  };
  for (;;) {
    const unsigned char* run = p_;
    while (p_ != end_ && plain_bytes.plain[*p_]) ++p_;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
    if (p_ == end_) return failed(lex_fail_here(LexError::eof_in_string));
    const unsigned char c = *p_;
    if (c == '"') {
      string_in_source_ = false;
      string_at_ = at;
      string_length_ = out.size() - at;
      ++p_;
      pos_ = static_cast<std::size_t>(p_ - begin_);
      return Lex::string;
    }
    if (c < 0x20) return failed(lex_fail_here(LexError::control));
    if (c >= 0x80) {
      const unsigned char* character = p_;
      if (!scan_utf8()) return failed(Lex::error);
      out.append(reinterpret_cast<const char*>(character), static_cast<std::size_t>(p_ - character));
      continue;
    }
    // A backslash.
    ++p_;
    if (p_ == end_) return failed(lex_fail_here(LexError::escape));
    const unsigned char escaped = *p_;
    switch (escaped) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        ++p_;
        const int unit = scan_hex4();
        if (unit < 0) return failed(Lex::error);
        std::uint32_t cp = static_cast<std::uint32_t>(unit);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (p_ == end_ || *p_ != '\\') return failed(lex_fail_here(LexError::leading_surrogate));
          ++p_;
          if (p_ == end_ || *p_ != 'u') return failed(lex_fail_here(LexError::leading_surrogate));
          ++p_;
          const int second = scan_hex4();
          if (second < 0) return failed(Lex::error);
          if (second < 0xDC00 || second > 0xDFFF) {
            pos_ = static_cast<std::size_t>(p_ - begin_);
            return failed(lex_fail(LexError::leading_surrogate));
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          pos_ = static_cast<std::size_t>(p_ - begin_);
          return failed(lex_fail(LexError::trailing_surrogate));
        }
        append_utf8(out, cp);
        continue;  // p_ is past the escape already
      }
      default:
        return failed(lex_fail_here(LexError::escape));
    }
    ++p_;
  }
}

bool TapeScanner::open(TokenType type) {
  count_element();
  if (open_.size() + 1 >= depth_limit) {
    fail(last_consumed(), "recursion limit exceeded");
    return false;
  }
  if (!room()) return too_large();
  open_.push_back(tape_.tokens.size());
  Token t = Tape::begin(type);
  t.offset = last_consumed();
  tape_.tokens.push_back(t);
  return true;
}

bool TapeScanner::close(TokenType type) {
  if (!room()) return too_large();
  tape_.tokens[open_.back()].match = tape_.tokens.size();
  open_.pop_back();
  Token t;
  t.type = type;
  t.offset = last_consumed();
  tape_.tokens.push_back(t);
  return true;
}

bool TapeScanner::push_string(TokenType type) {
  if (!room(string_in_source_ ? 0 : string_length_)) {
    if (!string_in_source_) tape_.texts.resize(string_at_);
    return too_large();
  }
  Token t;
  t.type = type;
  t.boolean = string_in_source_;
  t.offset = last_consumed();
  t.text_at = string_at_;
  t.count = static_cast<std::uint32_t>(string_length_);
  tape_.tokens.push_back(t);
  return true;
}

bool TapeScanner::scalar(Lex lexed) {
  if (lexed == Lex::string) {
    count_element();
    return push_string(TokenType::string);
  }
  if (lexed == Lex::floating && !std::isfinite(float_)) {
    fail(last_consumed(), "number out of range");
    return false;
  }
  if (!room()) return too_large();
  count_element();
  Token t;
  t.offset = last_consumed();
  switch (lexed) {
    case Lex::literal_null: t.type = TokenType::null; break;
    case Lex::literal_true:
    case Lex::literal_false:
      t.type = TokenType::boolean;
      t.boolean = lexed == Lex::literal_true;
      break;
    case Lex::unsigned_integer:
      t.type = TokenType::unsigned_integer;
      t.unsigned_value = unsigned_;
      break;
    case Lex::signed_integer:
      t.type = TokenType::signed_integer;
      t.signed_value = signed_;
      break;
    default:
      t.type = TokenType::floating;
      t.float_value = float_;
      break;
  }
  tape_.tokens.push_back(t);
  return true;
}

std::string_view TapeScanner::lexer_message() const {
  switch (error_) {
    case LexError::eof_in_string: return "EOF while parsing a string";
    case LexError::control: return "control character (\\u0000-\\u001F) found while parsing a string";
    case LexError::utf8: return "invalid unicode code point";
    case LexError::leading_surrogate: return "lone leading surrogate in hex escape";
    case LexError::trailing_surrogate: return "lone trailing surrogate in hex escape";
    case LexError::escape: return "invalid escape";
    default: break;
  }
  if (pos_ > size_) return "EOF while parsing a value";
  if (error_ == LexError::number) return "invalid number";
  // Kept as the reader has always worded it: a misspelled literal is named so only while
  // no string or number has been read and the text starts with that literal.
  const unsigned char first = *begin_;
  if (!read_string_or_number_ && (first == 't' || first == 'f' || first == 'n')) return "expected ident";
  return "expected value";
}

void TapeScanner::unexpected(Lex lexed, Context context) {
  if (lexed == Lex::string && !string_in_source_) tape_.texts.resize(string_at_);
  const std::size_t stop = std::min(pos_, size_);
  std::string_view message;
  if (lexed == Lex::error) {
    message = lexer_message();
  } else if (lexed == Lex::end_of_input && pos_ > size_) {
    message = end_of_input_message();
  } else if ((lexed == Lex::end_array || lexed == Lex::end_object) && stop > 0 &&
             last_significant_before(stop - 1) == ',') {
    message = "trailing comma";
  } else {
    switch (context) {
      case Context::object_key: message = "key must be a string"; break;
      case Context::object_separator: message = "expected `:`"; break;
      case Context::array: message = "expected `,` or `]`"; break;
      case Context::object: message = "expected `,` or `}`"; break;
      case Context::value: message = "expected value"; break;
    }
  }
  fail(last_consumed(), message);
}

Tape TapeScanner::run() {
  // A byte-order mark is not whitespace.
  if (size_ > 0 && *begin_ == 0xEF) {
    fail(0, "expected value");
    return std::move(tape_);
  }
  Lex lexed = scan();
  bool closed = false;  // a container just ended: go on with its parent
  for (;;) {
    if (!closed) {
      switch (lexed) {
        case Lex::begin_object:
          if (!open(TokenType::begin_object)) return std::move(tape_);
          lexed = scan();
          if (lexed == Lex::end_object) {
            if (!close(TokenType::end_object)) return std::move(tape_);
            break;
          }
          if (lexed != Lex::string) {
            unexpected(lexed, Context::object_key);
            return std::move(tape_);
          }
          ++tape_.tokens[open_.back()].count;
          if (!push_string(TokenType::key)) return std::move(tape_);
          lexed = scan();
          if (lexed != Lex::colon) {
            unexpected(lexed, Context::object_separator);
            return std::move(tape_);
          }
          lexed = scan();
          continue;
        case Lex::begin_array:
          if (!open(TokenType::begin_array)) return std::move(tape_);
          lexed = scan();
          if (lexed == Lex::end_array) {
            if (!close(TokenType::end_array)) return std::move(tape_);
            break;
          }
          continue;
        case Lex::string:
        case Lex::unsigned_integer:
        case Lex::signed_integer:
        case Lex::floating:
        case Lex::literal_true:
        case Lex::literal_false:
        case Lex::literal_null:
          if (!scalar(lexed)) return std::move(tape_);
          break;
        default:
          unexpected(lexed, Context::value);
          return std::move(tape_);
      }
    }
    closed = false;
    if (open_.empty()) break;
    const bool in_array = tape_.tokens[open_.back()].type == TokenType::begin_array;
    lexed = scan();
    if (lexed == Lex::comma) {
      lexed = scan();
      if (in_array) continue;
      if (lexed != Lex::string) {
        unexpected(lexed, Context::object_key);
        return std::move(tape_);
      }
      ++tape_.tokens[open_.back()].count;
      if (!push_string(TokenType::key)) return std::move(tape_);
      lexed = scan();
      if (lexed != Lex::colon) {
        unexpected(lexed, Context::object_separator);
        return std::move(tape_);
      }
      lexed = scan();
      continue;
    }
    if (lexed == (in_array ? Lex::end_array : Lex::end_object)) {
      if (!close(in_array ? TokenType::end_array : TokenType::end_object)) return std::move(tape_);
      closed = true;
      continue;
    }
    unexpected(lexed, in_array ? Context::array : Context::object);
    return std::move(tape_);
  }
  // Only whitespace may follow; a NUL byte ends the scan but is trailing all the same.
  lexed = scan();
  if (lexed != Lex::end_of_input) {
    fail(last_consumed(), "trailing characters");
  } else if (start_ < size_) {
    fail(start_, "trailing characters");
  }
  return std::move(tape_);
}

}  // namespace

Tape tape_from_text(std::string_view text, std::size_t budget) {
  try {
    return TapeScanner(text, budget).run();
  } catch (const std::bad_alloc&) {
    Tape tape;
    tape.push_text(TokenType::error, "document too large");
    return tape;
  }
}

}  // namespace nimbrel::json::detail
