/*
 * Strips white space by walking the text one UTF-8 character at a time, and builds lower-case
 * media types from TYPE values.
 */
#include "libs/vcard/text_util.h"

#include "platform/base/ascii.h"
#include "platform/unicode/char_class.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::vcard::detail {

std::string remove_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto ch = unicode::decode_utf8_char(text, pos);
    // Bytes that do not decode are kept as they are.
    if (!(ch.valid && unicode::is_white_space(ch.code_point))) out.append(text.substr(pos, ch.length));
    pos += ch.length;
  }
  return out;
}

std::string media_type(std::string_view type_value, std::string_view top) {
  std::string lower = ascii_lower(type_value);
  // A full type ignores `top`: "Audio/WAVE" gives "audio/wave" even with "image".
  if (lower.find('/') != std::string::npos) return lower;
  return std::string(top) + "/" + lower;
}

}  // namespace nimbrel::vcard::detail
