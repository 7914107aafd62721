/*
 * Turns bytes into %XX and back. Both encoders share one loop that asks in_encode_set about each
 * byte, while decoding needs no set. None of the sets holds '%', so text that is already escaped
 * passes through unchanged, and decoding gives back the input only if that held no escapes of its
 * own.
 */
#include "platform/url/percent_encoding.h"

#include "platform/codec/hex.h"

namespace nimbrel::url {

using codec::hex_digit_value;

bool in_encode_set(unsigned char byte, EncodeSet set) {
  // The switch sees only 0x20 to 0x7E; DEL (0x7F) is escaped in every set.
  if (byte < 0x20 || byte > 0x7E) return true;
  auto any_of = [byte](std::string_view chars) { return chars.find(static_cast<char>(byte)) != chars.npos; };
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return any_of(" \"<>`");
    case EncodeSet::query:
      return any_of(" \"#<>");
    case EncodeSet::special_query:
      return any_of(" \"#<>'");
    case EncodeSet::path:
      return any_of(" \"#<>?`{}");
    case EncodeSet::userinfo:
      return any_of(" \"#<>?`{}/:;=@[\\]^|");
  }
  return true;
}

void percent_encode(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (char c : text) {
    // A plain char may be negative and would then index outside `digits`. Byte 0xE9 gives 14 and
    // 9, so "%E9".
    auto byte = static_cast<unsigned char>(c);
    if (in_encode_set(byte, set)) {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    } else {
      out += c;
    }
  }
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  percent_encode(out, text, set);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a final "%4" stays as it is. "%41" gives 4 * 16 + 1
    // = 65, 'A'.
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace nimbrel::url
