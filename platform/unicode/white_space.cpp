/*
 * Finds white space by decoding the text from the front, one UTF-8 character at a time, so
 * multi-byte spaces are recognised and the views are cut only between decoded characters. Nothing
 * is copied, so the caller has to keep the text alive as long as the views.
 */
#include "platform/unicode/white_space.h"

#include "platform/unicode/char_class.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::unicode {

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = decode_utf8_char(text, pos);
    if (!c.valid || !is_white_space(c.code_point)) break;
    pos += c.length;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  // Forward, since a backward step could land inside an ill-formed sequence.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    auto c = decode_utf8_char(text, pos);
    pos += c.length;
    // `end` follows the last character to keep: "a b  " leaves it at 3, and text made up of white
    // space alone leaves it at 0.
    if (!c.valid || !is_white_space(c.code_point)) end = pos;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  // npos means that no word is open.
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    auto c = decode_utf8_char(text, pos);
    bool space = c.valid && is_white_space(c.code_point);
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += c.length;
  }
  // A word that reaches the end of the text has no space after it to close it.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

}  // namespace nimbrel::unicode
