/*
 * Encodes byte by byte, so a multi-byte UTF-8 character becomes one %XX per byte (C3 A9 gives
 * %C3%A9), and joins the encoded pairs.
 */
#include "platform/url/form_urlencoded.h"

namespace nimbrel::url {

void form_urlencode(std::string& out, std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (const char c : text) {
    // Unsigned, so that b >> 4 stays within 0..15 for bytes from 0x80 up.
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' ||
                       b == '-' || b == '.' || b == '_';
    if (plain) {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      out += digits[b >> 4];
      out += digits[b & 0x0F];
    }
  }
}

std::string form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Empty only before the first pair, since even an empty name and value have added "=".
    if (!out.empty()) out += '&';
    form_urlencode(out, name);
    out += '=';
    form_urlencode(out, value);
  }
  return out;
}

}  // namespace nimbrel::url
