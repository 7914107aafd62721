/*
 * Builds one log event as a line of JSON text by appending to a single string. format_line writes
 * the fixed frame and sends the caller's text through append_json_string, so quotes and line
 * breaks in it can't end the string or split the line; numbers and booleans take the unquoted path
 * in append_value.
 */
#include "platform/log/line_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/unicode/utf8.h"

namespace nimbrel::log {
namespace {

template <class T>
void append_number(std::string& out, T number) {
  // Enough for what append_value passes: a 64-bit integer needs at most 20 characters and the
  // shortest form of a double at most 24, so the to_chars error code isn't checked.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

void append_float(std::string& out, double number) {
  if (!std::isfinite(number)) {
    out += "null";  // JSON has no NaN or infinity
    return;
  }
  // The search below starts here, since text already in the line may contain '.' or 'e'. So 1
  // becomes 1.0, while 2.5 and 1e+20 stay as they are.
  const std::size_t start = out.size();
  append_number(out, number);
  // Keep floats recognisable as floats: 1.0, not 1.
  if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
}

void append_value(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::text: append_json_string(out, value.text()); break;
    case Value::Kind::integer: append_number(out, value.integer()); break;
    case Value::Kind::unsigned_integer: append_number(out, value.unsigned_integer()); break;
    case Value::Kind::floating: append_float(out, value.floating()); break;
    case Value::Kind::boolean: out += value.boolean() ? "true" : "false"; break;
  }
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
  }
  return "TRACE";
}

std::string format_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds towards the past, unlike a cast, so times before 1970 work too: one microsecond
  // before the epoch gives the previous day and 23:59:59.999999.
  const auto micros = floor<microseconds>(time);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss clock{micros - day};
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02lld.%06lldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()), static_cast<long long>(clock.subseconds().count()));
  return buffer;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  while (!text.empty()) {
    // Where char is signed, bytes from 0x80 up would be negative and miss the test below.
    const unsigned char c = static_cast<unsigned char>(text.front());
    if (c >= 0x80) {
      const auto decoded = unicode::decode_utf8_char(text, 0);
      if (decoded.valid) {
        out.append(text.substr(0, decoded.length));
      } else {
        out += "\xEF\xBF\xBD";
      }
      // Invalid input advances by the decoder's length as well, which must not be zero or the loop
      // never ends.
      text.remove_prefix(decoded.length);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    text.remove_prefix(1);
  }
  out += '"';
}

std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message, std::span<const Field> fields) {
  std::string line;
  line.reserve(96 + target.size() + message.size() + fields.size() * 32);
  line += "{\"timestamp\":\"";
  line += format_timestamp(time);
  line += "\",\"level\":\"";
  line += level_name(level);
  line += "\",\"fields\":{\"message\":";
  // message is written unconditionally, so each field after it can begin with a comma.
  append_json_string(line, message);
  for (const Field& field : fields) {
    line += ',';
    append_json_string(line, field.name);
    line += ':';
    append_value(line, field.value);
  }
  line += "},\"target\":";
  append_json_string(line, target);
  line += "}\n";
  return line;
}

}  // namespace nimbrel::log
