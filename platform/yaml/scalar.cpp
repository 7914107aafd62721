/*
 * Decides which typed value the text of a YAML scalar stands for, and writes typed scalars back as
 * text. Plain text is tried as null, boolean, integer and float in that order and is a string if
 * none fits; a standard tag goes straight to the matchers it calls for. The matchers check the
 * whole text before any conversion, so a from_chars error after that means a number out of range.
 * The functions share no state.
 */
#include "platform/yaml/scalar.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace nimbrel::yaml {

namespace {


bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that is_octal or is_hex has accepted; anything else falls through to the
// last line and gives a meaningless number.
int digit_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

template <class Pred>
bool all_of(std::string_view s, Pred pred) {
  // An empty run does not count as digits. This is what keeps a lone "-" or "+" from passing as an
  // integer once its sign is removed.
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

// Digits in base 8 or 16; beyond 64 bits the nearest float.
Value unsigned_in_base(std::string_view digits, unsigned base) {
  std::uint64_t value = 0;
  bool overflow = false;
  long double approx = 0;
  for (char c : digits) {
    const auto d = static_cast<unsigned>(digit_value(c));
    // The approximation runs alongside the exact value, so that it is complete if the digits turn
    // out not to fit.
    approx = approx * base + d;
    // Tested before the multiplication, as value * base + d fits just when value <= (max - d) /
    // base. For 0x10000000000000000 the value before the last digit is 2^60 and the limit is 2^60
    // - 1, so the flag is set and the result is the float 2^64. The flag stays set because `value`
    // wraps around from then on.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / base) overflow = true;
    value = value * base + d;
  }
  if (overflow) return Value(static_cast<double>(approx));
  return Value(value);
}

// Needs text that already matched a number pattern: every from_chars error is taken as out of
// range, and the first character is read without a check for emptiness.
double parse_double(std::string_view text) {
  // from_chars accepts a leading minus but not a plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc{}) return value;
  // Out of the range of double: beyond it both ways, the nearest is infinity or zero.
  long double wide = 0;
  auto [wide_end, wide_ec] = std::from_chars(text.data(), text.data() + text.size(), wide);
  (void)end;
  (void)wide_end;
  if (wide_ec == std::errc{}) return static_cast<double>(wide);
  const bool negative = text.front() == '-';
  const auto e = text.find_first_of("eE");
  // When long double cannot hold the number either, the sign of the exponent decides: 1e-99999
  // gives 0.0 and -1e99999 gives negative infinity.
  const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
  if (tiny) return negative ? -0.0 : 0.0;
  return negative ? -std::numeric_limits<double>::infinity()
                  : std::numeric_limits<double>::infinity();
}

// [-+]?[0-9]+ and the 0o and 0x forms.
std::optional<Value> core_integer(std::string_view text, bool allow_leading_zero) {
  // The prefixed forms take no sign and need a digit after the prefix. "0x" alone and "-0x1F" go
  // on to the decimal branch, which refuses the letter.
  if (text.size() > 2 && text[0] == '0' && text[1] == 'o') {
    if (!all_of(text.substr(2), is_octal)) return std::nullopt;
    return unsigned_in_base(text.substr(2), 8);
  }
  if (text.size() > 2 && text[0] == '0' && text[1] == 'x') {
    if (!all_of(text.substr(2), is_hex)) return std::nullopt;
    return unsigned_in_base(text.substr(2), 16);
  }
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (!all_of(digits, is_digit)) return std::nullopt;
  if (!allow_leading_zero && digits.size() > 1 && digits.front() == '0') return std::nullopt;

  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  (void)end;
  if (ec == std::errc{}) {
    if (!negative) return Value(magnitude);
    // The magnitude 2^63 has no positive int64 to negate, so the minimum gets a line of its own
    // below.
    constexpr auto min_magnitude =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (magnitude < min_magnitude) return Value(-static_cast<std::int64_t>(magnitude));
    if (magnitude == min_magnitude) return Value(std::numeric_limits<std::int64_t>::min());
  }
  // Reached by digits beyond 64 bits and by negatives below the int64 minimum.
  // -9223372036854775809 has a magnitude that fits in uint64 but passes both tests above and
  // becomes a float.
  return Value(parse_double(text));
}

// [-+]?(.[0-9]+|[0-9]+(.[0-9]*)?)([eE][-+]?[0-9]+)? and the infinities and NaN.
std::optional<double> core_float(std::string_view text) {
  // Compared before the sign is stripped, so "-.nan" is not a float, while "-.inf" is.
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  std::size_t i = 0;
  // Moves `i` past a run of digits and returns its length, which lets the checks below tell "1."
  // and ".5" (accepted) from "." (refused).
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < rest.size() && is_digit(rest[i])) ++i;
    return i - start;
  };
  const std::size_t whole = digits();
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    const std::size_t fraction = digits();
    if (whole == 0 && fraction == 0) return std::nullopt;
  } else if (whole == 0) {
    return std::nullopt;
  }
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  // Anything left over refuses the whole text, as in "1.5x" or "1.2.3".
  if (i != rest.size()) return std::nullopt;
  return parse_double(text);
}

bool is_null_word(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> bool_word(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

}  // namespace

Value resolve_plain_scalar(std::string_view text) {
  if (is_null_word(text)) return Value();
  if (auto b = bool_word(text)) return Value(*b);
  // Integers go before floats because core_float would accept "12" as well and make it 12.0.
  if (auto i = core_integer(text, false)) return *i;
  // Has to stand before core_float, which would read "0777" as 777.0; core_integer has just
  // refused it.
  if (is_leading_zero_decimal(text)) return Value(text);
  if (auto f = core_float(text)) return Value(*f);
  return Value(text);
}

Result<Value, std::string> resolve_tagged_scalar(std::string_view tag, std::string_view text) {
  if (tag == "?") return resolve_plain_scalar(text);
  // No matcher runs here, so a quoted "123" or "true" stays a string.
  if (tag == "!") return Value(text);
  if (!tag.starts_with(core_tag_prefix)) {
    Value value(text);
    value.set_tag(std::string(tag));
    return value;
  }
  const std::string_view name = tag.substr(core_tag_prefix.size());
  const auto refused = [&] {
    return fail("invalid value for !!" + std::string(name) + ": \"" + std::string(text) + "\"");
  };
  if (name == "str") return Value(text);
  if (name == "null") {
    if (!is_null_word(text)) return refused();
    return Value();
  }
  if (name == "bool") {
    auto b = bool_word(text);
    if (!b) return refused();
    return Value(*b);
  }
  if (name == "int") {
    // With an explicit tag the leading zero is no longer in doubt: !!int 0777 is the decimal 777.
    auto i = core_integer(text, true);
    if (!i) return refused();
    return *i;
  }
  if (name == "float") {
    if (auto f = core_float(text)) return Value(*f);
    // core_float has already taken plain decimal digits, so only the 0o and 0x forms, such as
    // 0x10, get this far.
    if (auto i = core_integer(text, true)) return Value(*i->as_double());
    return refused();
  }
  // A name under the core prefix that is not handled above, such as binary, keeps its tag and its
  // text unread.
  Value value(text);
  value.set_tag(std::string(tag));
  return value;
}

bool is_leading_zero_decimal(std::string_view s) {
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  return s.size() > 1 && s.front() == '0' && all_of(s, is_digit);
}

std::string format_float(double value) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value < 0 ? "-.inf" : ".inf";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  std::string text(buffer, end);
  const std::size_t exponent = text.find('e');
  const std::string_view mantissa = std::string_view(text).substr(0, exponent);
  // to_chars writes 1.0 as "1" and 1e20 as "1e+20". The point goes in before the exponent, or at
  // the end without one, giving "1.0" and "1.0e+20"; a bare "1" would read back as an integer.
  if (mantissa.find('.') == std::string_view::npos) {
    text.insert(exponent == std::string::npos ? text.size() : exponent, ".0");
  }
  return text;
}

std::optional<std::string> scalar_text(const Value& value) {
  switch (value.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return *value.as_bool() ? "true" : "false";
    case Kind::integer:
      if (auto u = value.as_uint64()) return std::to_string(*u);
      return std::to_string(*value.as_int64());
    case Kind::floating: return format_float(*value.as_double());
    case Kind::string: return *value.as_string();
    case Kind::sequence:
    case Kind::mapping: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace nimbrel::yaml
