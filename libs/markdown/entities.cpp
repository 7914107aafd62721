/*
 * Decodes one character reference at a given "&", and on top of that splits a link destination
 * into its resolved path and the offset of its "#". The numeric form is computed here, while the
 * named form goes through the entity lookup. A failed match consumes nothing, so the destination
 * reader then copies the "&" as plain text and moves on by one byte.
 */
#include "libs/markdown/entities.h"

#include "libs/markdown/scan.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::markdown {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string utf8_of(char32_t code) {
  // A reference to nothing, to half a surrogate pair or past Unicode reads as U+FFFD.
  if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
  std::string out;
  unicode::append_utf8(out, code);
  return out;
}

}  // namespace

std::optional<CharacterReference> character_reference(std::string_view text, std::size_t at) {
  if (at + 2 >= text.size() || text[at] != '&') return std::nullopt;
  std::size_t i = at + 1;
  if (text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t first = i;
    // The digit limits keep the value far from overflow, at most 0xFFFFFF or 9999999. One digit
    // more leaves the scan short of the ";" and the reference is refused. "&#233;" reads three
    // digits from offset 2, finds ";" at 5 and has length 6.
    const std::size_t most = hex ? 6 : 7;
    char32_t code = 0;
    for (; i < text.size() && i - first < most; ++i) {
      const int digit = hex ? hex_value(text[i]) : (is_digit(text[i]) ? text[i] - '0' : -1);
      if (digit < 0) break;
      code = code * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    }
    if (i == first || i >= text.size() || text[i] != ';') return std::nullopt;
    return CharacterReference{utf8_of(code), i + 1 - at};
  }
  const std::size_t first = i;
  while (i < text.size() && i - first <= 32 && is_alnum(text[i])) ++i;
  if (i == first || i >= text.size() || text[i] != ';') return std::nullopt;
  const auto named = named_entity(text.substr(first, i - first));
  if (!named) return std::nullopt;
  return CharacterReference{std::string(*named), i + 1 - at};
}

DestinationText read_destination(std::string_view written) {
  DestinationText out;
  out.path.reserve(written.size());
  std::size_t i = 0;
  while (i < written.size()) {
    std::string_view piece = written.substr(i, 1);
    std::size_t length = 1;
    std::optional<CharacterReference> reference;
    if (written[i] == '\\' && i + 1 < written.size() && is_ascii_punctuation(written[i + 1])) {
      piece = written.substr(i + 1, 1);
      length = 2;
    } else if (written[i] == '&' && (reference = character_reference(written, i))) {
      piece = reference->text;
      length = reference->length;
    }
    // The test is on the resolved piece, so "\#" and "&#35;" end the path too, with `fragment` at
    // the backslash or the "&".
    if (piece == "#") break;
    out.path.append(piece);
    i += length;
  }
  out.fragment = i;
  return out;
}

}  // namespace nimbrel::markdown
