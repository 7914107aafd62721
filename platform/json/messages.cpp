/*
 * Composes failure texts from a description of the value found and a phrase for what was expected,
 * which invalid_type(), invalid_value() and invalid_length() join. Strings and doubles go through
 * quoted_text() and float_text(), so values from the input are escaped or laid out the same way in
 * each description. No function here keeps state; each returns a new value.
 */
#include "platform/json/messages.h"

#include <charconv>
#include <cmath>

#include "platform/unicode/char_class.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::json {
namespace {

// The word goes in as it is, without escaping.
std::string with_backquotes(std::string_view word) {
  std::string out;
  out.reserve(word.size() + 2);
  out += '`';
  out += word;
  out += '`';
  return out;
}

}  // namespace

std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string describe_unsigned(std::uint64_t value) {
  return "integer `" + std::to_string(value) + "`";
}

std::string describe_signed(std::int64_t value) {
  return "integer `" + std::to_string(value) + "`";
}

std::string describe_float(double value) { return "floating point `" + float_text(value) + "`"; }

std::string describe_string(std::string_view text) { return "string " + quoted_text(text); }

// Splits the shortest scientific form into sign, digits and exponent, then places the point
// itself. For example 1234.5 gives "1.2345e+03", hence digits "12345" and exponent 3, and comes
// out as "1234.5".
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Zero lies below the 1e-5 limit and would otherwise be laid out with an exponent; signbit is
  // needed because -0.0 == 0.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits, then laid out by magnitude.
  char buffer[64];
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and ec
  // needs no check.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                       std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  std::string_view mantissa = scientific.substr(0, scientific.find('e'));
  int exponent = 0;
  const std::string_view exponent_text = scientific.substr(scientific.find('e') + 1);
  // from_chars rejects a leading plus, so the '+' of "e+20" is stepped over; a minus is left in
  // place and parsed.
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);

  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }

  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    if (exponent >= 0) {
      // Number of digits before the point: exponent 0 means one.
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out += digits;
        // Fewer digits than places: 100 has the single digit "1" and whole = 3, so two zeros are
        // added, and ".0" keeps it recognizable as a float.
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, whole);
        out += '.';
        out += digits.substr(whole);
      }
    } else {
      out += "0.";
      // The first digit stands at decimal place -exponent, so one zero fewer goes before it:
      // 0.00015 has exponent -4 and gets three zeros, then "15".
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  out += digits.front();
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  // to_string drops the plus sign and the padding zero, turning "1.5e-07" into "1.5e-7".
  out += std::to_string(exponent);
  return out;
}

std::string quoted_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = unicode::decode_utf8_char(text, at);  // U+FFFD when ill-formed
    const char32_t c = decoded.code_point;
    at += decoded.length;
    // Each continue moves on to the next character, past the printable check below.
    switch (c) {
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\\': out += "\\\\"; continue;
      case U'"': out += "\\\""; continue;
      default: break;
    }
    if (!unicode::is_printable_in_text(c)) {
      char hex[16];
      const auto [end, ec] =
          std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
      out += "\\u{";
      out.append(hex, end);
      out += '}';
    } else {
      unicode::append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

std::string struct_text(std::string_view name) {
  std::string out = "struct ";
  out += name;
  return out;
}

std::string struct_variant_text(std::string_view enum_and_variant) {
  std::string out = "struct variant ";
  out += enum_and_variant;
  return out;
}

std::string with_elements(std::string_view expecting, std::size_t fields) {
  std::string out(expecting);
  out += " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  std::string out = "invalid length " + std::to_string(length) + ", expected ";
  out += expected;
  return out;
}

std::string missing_field(std::string_view key) { return "missing field " + with_backquotes(key); }

std::string duplicate_field(std::string_view key) {
  return "duplicate field " + with_backquotes(key);
}

// The name comes from the input, so its bytes are decoded lossily before they enter the message;
// the known names are inserted unchanged.
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string out = "unknown variant " + with_backquotes(unicode::decode_utf8_lossy(name)) + ", ";
  switch (names.size()) {
    case 0:
      out += "there are no variants";
      break;
    case 1:
      out += "expected " + with_backquotes(names[0]);
      break;
    case 2:
      out += "expected " + with_backquotes(names[0]) + " or " + with_backquotes(names[1]);
      break;
    default:
      out += "expected one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += with_backquotes(names[i]);
      }
  }
  return out;
}

// The comparison is exact, case included. If a name is listed twice the lower index wins, and an
// empty list gives nullopt.
std::optional<std::size_t> match_name(std::span<const std::string_view> names,
                                      std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].size() == name.size() && names[i] == name) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace nimbrel::json
