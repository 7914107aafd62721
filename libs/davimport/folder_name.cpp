/*
 * Makes a folder name from free text in one pass that swaps the characters picked by `replaced`
 * for "-", followed by trimming at both ends.
 */
#include "libs/davimport/folder_name.h"

#include "platform/unicode/char_class.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::davimport {

namespace {

bool replaced(char32_t c) {
  if (unicode::is_control(c)) return true;
  switch (c) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\':
    case U'|': case U'~':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string safe_folder_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto ch = unicode::decode_utf8_char(text, pos);
    // Ill-formed bytes are copied unchanged; normalize_path later refuses a name that holds them.
    if (ch.valid && replaced(ch.code_point)) {
      out += '-';
    } else {
      out.append(text.substr(pos, ch.length));
    }
    pos += ch.length;
  }
  // " .. Notes. " becomes ".. Notes." here and "Notes" after the loops. A tab at an end has
  // already become "-" and stays.
  std::string_view rest = unicode::trim(out);
  // Only dots and spaces: other white space uncovered here is the name's own.
  while (!rest.empty() && (rest.front() == '.' || rest.front() == ' ')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == '.' || rest.back() == ' ')) rest.remove_suffix(1);
  return std::string(rest);
}

}  // namespace nimbrel::davimport
