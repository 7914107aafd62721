/*
 * Escapes text byte by byte for URLs and undoes it. Both encoders keep the same unreserved set and
 * differ in "@" and the dot segments. Both decoders use one test for an escape and differ when a
 * "%" does not start one. Decoding is a single pass: "%2541" becomes "%41", not "A".
 */
#include "platform/codec/percent.h"

namespace nimbrel::codec {
namespace {

constexpr std::string_view upper_digits = "0123456789ABCDEF";

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void append_escaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(upper_digits[c >> 4]);
  out.push_back(upper_digits[c & 15]);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte spelled by the escape at `i`, or -1 when text[i] does not start one.
int escape_at(std::string_view text, std::size_t i) {
  if (text[i] != '%' || text.size() - i < 3) return -1;
  int hi = hex_value(text[i + 1]);
  int lo = hex_value(text[i + 2]);
  return hi < 0 || lo < 0 ? -1 : hi << 4 | lo;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative, and the shift in
    // `append_escaped` would index outside the digit table.
    auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out.push_back(ch);
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string percent_encode_path_segment(std::string_view segment) {
  // Dots are unreserved, so the loop below would leave these two segments as they are.
  if (segment == ".") return "%2E";
  if (segment == "..") return "%2E%2E";
  std::string out;
  out.reserve(segment.size());
  for (char ch : segment) {
    auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) || c == '@') {
      out.push_back(ch);
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Zero counts as a find, since "%00" is a valid escape. A "+" that comes from "%2B" is not
    // looked at again, so it stays a plus.
    if (int b = escape_at(text, i); b >= 0) {
      out.push_back(static_cast<char>(b));
      i += 2;
    } else if (plus_as_space && text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    int b = escape_at(text, i);
    if (b < 0) return std::nullopt;
    out.push_back(static_cast<char>(b));
    i += 2;
  }
  return out;
}

}  // namespace nimbrel::codec
