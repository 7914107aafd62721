/*
 * Answers questions about single characters, using plain range checks where they are enough and
 * ICU's tables elsewhere. The first call that needs ICU loads it, and the process aborts if that
 * fails. The ASCII branches return before that point.
 */
#include "platform/unicode/char_class.h"

#include "platform/unicode/icu_api.h"

namespace nimbrel::unicode {
namespace {

using detail::icu;

UChar32 to_icu(char32_t c) { return static_cast<UChar32>(c); }

}  // namespace

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return icu().has_binary_property(to_icu(c), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return icu().has_binary_property(to_icu(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  switch (icu().char_type(to_icu(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_printable_in_text(char32_t c) {
  const auto& api = icu();
  const UChar32 code = to_icu(c);
  // Needed apart from the category switch: U+0301, a combining accent, is a nonspacing mark and
  // would reach the default case as printable.
  if (api.has_binary_property(code, UCHAR_GRAPHEME_EXTEND)) return false;
  switch (api.char_type(code)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    case U_SPACE_SEPARATOR:
      // U+0020 passes, while U+00A0 has the same category and does not.
      return c == U' ';
    default:
      return true;
  }
}

}  // namespace nimbrel::unicode
