/*
 * Decodes UTF-8 one character at a time and encodes code points back into bytes. Validation, lossy
 * conversion and counting share the one-character decoder and advance by the length it reports, so
 * they agree on where an ill-formed sequence ends. That length is at least 1 even on failure,
 * which is what makes their loops end.
 */
#include "platform/unicode/utf8.h"

namespace nimbrel::unicode {

Utf8Char decode_utf8_char(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};

  // Well-formed sequences (Unicode Table 3-7): the lead byte decides the length and the
  // range of the second byte; later bytes are always 80..BF.
  int need = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, cp = lead & 0x0F;
    // The narrowed second byte rules out overlong forms (E0 80..9F, F0 80..8F), surrogates (ED
    // A0..BF) and values above U+10FFFF (F4 90..BF).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or F5..FF cannot begin a sequence, so it is replaced on
    // its own.
    return {replacement_character, 1, false};
  }

  std::uint8_t length = 1;
  for (int i = 0; i < need; ++i) {
    std::size_t at = pos + length;
    if (at >= text.size()) return {replacement_character, length, false};
    unsigned char b = byte(at);
    // The offending byte is left out of the length, so that the next call can try it as a lead: E2
    // 82 41 gives U+FFFD with length 2, then "A".
    if (b < low || b > high) return {replacement_character, length, false};
    cp = cp << 6 | (b & 0x3F);
    ++length;
    low = 0x80, high = 0xBF;
  }
  return {cp, length, true};
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    auto c = decode_utf8_char(bytes, pos);
    if (!c.valid) return false;
    pos += c.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a first estimate: a single bad byte turns into the three bytes of U+FFFD, so the string
  // may still have to grow.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    auto c = decode_utf8_char(bytes, pos);
    if (c.valid) {
      out.append(bytes.substr(pos, c.length));
    } else {
      append_utf8(out, replacement_character);
    }
    pos += c.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = replacement_character;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC splits into 2, 2 and 0x2C, which gives E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += decode_utf8_char(text, pos).length) ++count;
  return count;
}

}  // namespace nimbrel::unicode
