#pragma once
// Character properties of the Unicode Character Database, for one scalar value.
namespace nimbrel::unicode {

// The White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// The Alphabetic property (letters, letter numbers and marks such as vowel signs).
bool is_alphabetic(char32_t c);

// General categories Nd, Nl and No.
bool is_numeric(char32_t c);

// Alphabetic or numeric: a "letter or digit" of any script.
bool is_alphanumeric(char32_t c);

// General category Cc: U+0000..U+001F and U+007F..U+009F.
bool is_control(char32_t c);

// Shows as itself inside a line of text: false for control, format, surrogate, private-use,
// unassigned and separator characters (U+0020 excepted), and for marks that extend the
// grapheme before them, which would attach to whatever precedes them.
bool is_printable_in_text(char32_t c);

}  // namespace nimbrel::unicode
