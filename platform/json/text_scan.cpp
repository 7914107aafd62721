// The lexing half of the JSON text scanner: one token of the text at a time.
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

#include "platform/json/text_scanner.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::json::detail::text {
namespace {

// Bytes that stand for themselves inside a string: printable ASCII but the quote and backslash.
struct PlainTable {
  // Indexed by the byte itself, so it needs all 256 entries; those from 0x80 up stay false, which
  // stops the fast loops at any byte that needs a UTF-8 check.
  bool plain[256] = {};
  constexpr PlainTable() {
    // 0x7F is inside the range and counts as plain, as JSON forbids only control characters below
    // 0x20.
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr PlainTable plain_bytes;

// Returns 0 to 15, or -1 for any other character, which scan_hex4() turns into an escape failure.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A number the fast conversion calls out of range, the way the C library rounds it: an
// infinity (refused later) or a value near zero. The "C" locale, so that '.' is the point.
double slow_double(const char* first, const char* last) {
  // Made once, on the first call, and kept for the life of the program.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // strtod_l needs a terminating NUL, which a number in the middle of the text does not have; the
  // copy also keeps it from reading past the number.
  const std::string copy(first, last);
  return ::strtod_l(copy.c_str(), nullptr, c_locale);
}

}  // namespace

// Leaves p_ just past the token and pos_ equal to the characters consumed; a string's or number's
// value is left in the members, where the next scan may overwrite it.
Lex TapeScanner::scan() {
  while (p_ != end_ && is_whitespace(*p_)) ++p_;
  start_ = static_cast<std::size_t>(p_ - begin_);
  if (p_ == end_) {
    // One past the size marks the real end. A NUL byte below returns the same Lex but leaves pos_
    // within the size, and the parser tells the two apart by that.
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
    // The first letter is already consumed, so only the rest of the word is compared.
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
    // The first wrong character is consumed and becomes the place of the failure: trux fails at
    // index 3. Letters after a complete literal are not looked at here; in truex the x starts the
    // next token.
    if (p_ == end_ || *p_ != static_cast<unsigned char>(rest[i])) return lex_fail_here(LexError::ident);
    ++p_;
  }
  pos_ = static_cast<std::size_t>(p_ - begin_);
  return kind;
}

Lex TapeScanner::scan_number(const unsigned char* first) {
  // Set before the number is checked, so a malformed one counts as well; lexer_message() chooses
  // its wording by this flag.
  read_string_or_number_ = true;
  const bool negative = *first == '-';
  unsigned char lead = *first;
  if (negative) {
    if (p_ == end_ || !is_digit(*p_)) return lex_fail_here(LexError::number);
    lead = *p_++;
  }
  // In both cases p_ is one past the leading digit, so this is the first digit without the sign.
  const unsigned char* digits = p_ - 1;
  // A leading zero ends the integer part. 012 is scanned as 0, and the 1 then starts a second
  // token, which the parser refuses.
  if (lead != '0') {
    while (p_ != end_ && is_digit(*p_)) ++p_;
  }
  const unsigned char* digits_end = p_;
  bool integer = true;
  if (p_ != end_ && *p_ == '.') {
    integer = false;
    ++p_;
    // At least one digit must follow the point, and likewise the exponent, so 1. and 1e+ both
    // fail.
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
    // The limit on length alone is not enough, as 20 digits can still exceed 2^64-1; the test in
    // the loop catches those.
    bool fits = digits_end - digits <= 20;
    for (const unsigned char* d = digits; fits && d != digits_end; ++d) {
      const std::uint64_t digit = *d - '0';
      // Tests before multiplying, so a wrapped value is never taken as fitting. For
      // 18446744073709551616 the last step has magnitude 1844674407370955161 and digit 6; the
      // bound is 1844674407370955160, so it does not fit.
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
      // The subtraction wraps in unsigned arithmetic, where negating a signed value could
      // overflow: a magnitude of 2^63 stays 2^63 and converts to the smallest int64, and 5 becomes
      // -5.
      signed_ = static_cast<std::int64_t>(0 - magnitude);
      return Lex::signed_integer;
    }
  }
  // Conversion starts at the sign, unlike the digit loop above.
  const char* text_first = reinterpret_cast<const char*>(first);
  const char* text_last = reinterpret_cast<const char*>(p_);
  const auto converted = std::from_chars(text_first, text_last, float_);
  // On this error from_chars leaves float_ as it was, which may be an earlier number's value, so
  // it has to be replaced. 1e400 becomes infinity and 1e-400 becomes 0.
  if (converted.ec == std::errc::result_out_of_range) float_ = slow_double(text_first, text_last);
  return Lex::floating;
}

// Well-formed UTF-8 of one character whose first byte is at p_ (not ASCII): overlong forms,
// surrogates and code points past U+10FFFF are refused, at the first byte that breaks it.
bool TapeScanner::scan_utf8() {
  const unsigned char c = *p_;
  // The range allowed for the second byte; some first bytes narrow it, and later bytes have the
  // full range.
  unsigned char low = 0x80, high = 0xBF;
  int more = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    more = 1;
  } else if (c == 0xE0) {
    more = 2;
    // A lower second byte would encode a code point below U+0800, which has a shorter form.
    low = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    more = 2;
  } else if (c == 0xED) {
    more = 2;
    // ED A0 80 would be U+D800, the first surrogate, so the second byte must stay below A0.
    high = 0x9F;
  } else if (c == 0xF0) {
    more = 3;
    low = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    more = 3;
  } else if (c == 0xF4) {
    more = 3;
    // F4 8F BF BF is U+10FFFF, the last code point.
    high = 0x8F;
  } else {
    // Left over are stray continuation bytes, C0 and C1, which could only start overlong forms,
    // and F5 to FF.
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
    // Only the second byte has a narrowed range, so the full one is restored after it.
    low = 0x80;
    high = 0xBF;
  }
  return true;
}

// Starts just past the opening quote. A string without escapes is not copied: only its place and
// length in the source are kept.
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
    // Everything from first up to the backslash has been checked already and is copied over as it
    // stands.
    if (c == '\\') return scan_escaped_string(first);
    if (c < 0x20) return lex_fail_here(LexError::control);
    if (!scan_utf8()) return Lex::error;
  }
}

// Four hex digits after "\u"; -1 (with the failing character consumed) when they are not.
int TapeScanner::scan_hex4() {
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    // The end of the text counts as a bad digit, so p_ is not read there.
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
  // The string's start in texts, which also holds the strings decoded before it.
  const std::size_t at = out.size();
  out.append(reinterpret_cast<const char*>(first), static_cast<std::size_t>(p_ - first));
  // Each failure goes through here, so that a half-decoded string is cut off texts again.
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
    // scan_utf8() moves p_ past the whole character, which is then copied unchanged.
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
            // scan_hex4() has consumed the last digit, so the failure is placed there;
            // lex_fail_here() would consume one character too many.
            pos_ = static_cast<std::size_t>(p_ - begin_);
            return failed(lex_fail(LexError::leading_surrogate));
          }
          // Each half carries ten bits. For D83D and DE00 this is 0x10000 + 0xF400 + 0x200, or
          // U+1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          pos_ = static_cast<std::size_t>(p_ - begin_);
          return failed(lex_fail(LexError::trailing_surrogate));
        }
        unicode::append_utf8(out, static_cast<char32_t>(cp));
        continue;  // p_ is past the escape already
      }
      default:
        return failed(lex_fail_here(LexError::escape));
    }
    ++p_;
  }
}

}  // namespace nimbrel::json::detail::text
