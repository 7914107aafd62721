#include "platform/unicode/char_class.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/unicode/white_space.h"
#include "python_oracle.h"

namespace nimbrel::unicode {
namespace {

TEST(CharClass, WhiteSpaceIsExactlyTheListedSet) {
  // The White_Space list of the Unicode PropList, as the system's texts spell it out.
  std::set<char32_t> listed = {0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c = 0x09; c <= 0x0D; ++c) listed.insert(c);
  for (char32_t c = 0x2000; c <= 0x200A; ++c) listed.insert(c);
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(is_white_space(c), listed.count(c) == 1) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(CharClass, ControlsAreC0DelAndC1) {
  for (char32_t c = 0; c <= 0x2FFF; ++c) {
    bool expected = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    ASSERT_EQ(is_control(c), expected) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(CharClass, LettersAndDigitsOfEveryScript) {
  struct Case {
    char32_t c;
    bool alphabetic;
    bool numeric;
  };
  const Case cases[] = {
      {U'a', true, false},       {U'Z', true, false},      {U'5', false, true},
      {U'_', false, false},      {U'-', false, false},     {U' ', false, false},
      {U'\u00e9', true, false},  {U'\u0416', true, false},  // Cyrillic Zhe
      {U'\u4e00', true, false},                               // CJK ideograph: Lo, not a number category
      {U'\u0663', false, true},                               // Arabic-Indic three (Nd)
      {U'\u2160', true, true},                                // Roman numeral one (Nl, Alphabetic)
      {U'\u00bd', false, true},                               // one half (No)
      {U'\u00b2', false, true},                               // superscript two (No)
      {U'\u0345', true, false},                               // combining ypogegrammeni (Other_Alphabetic)
      {U'\u0300', false, false},                              // combining grave (Mn, not alphabetic)
      {U'\u24b6', true, false},                               // circled A (So with Other_Alphabetic)
      {U'\u0915', true, false},  {U'\u093e', true, false},  // Devanagari KA and vowel sign AA
      {U'\U0001D7D8', false, true},                           // mathematical double-struck zero
      {U'\u2019', false, false}, {U'\u00a0', false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(is_numeric(c.c), c.numeric) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(is_alphanumeric(c.c), c.alphabetic || c.numeric) << std::hex << static_cast<unsigned>(c.c);
  }
}

TEST(CharClass, PrintableInText) {
  struct Case {
    char32_t c;
    bool printable;
  };
  const Case cases[] = {
      {U'a', true},          {U' ', true},          {U'"', true},
      {U'\u00e9', true},     {U'\u65e5', true},     {U'\U0001F600', true},
      {U'\t', false},        {0x7F, false},         {0x85, false},           // controls
      {U'\u00a0', false},    {U'\u3000', false},    {U'\u2028', false},      // separators
      {U'\u200b', false},    {U'\U000e0001', false},                         // format
      {U'\ue000', false},    {0x0378, false},       {0xD800, false},         // private, unassigned, surrogate
      {U'\u0301', false},    {U'\u20dd', false},                             // Mn and Me extend the grapheme
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_printable_in_text(c.c), c.printable) << std::hex << static_cast<unsigned>(c.c);
  }
}

TEST(CharClass, AgreesWithPythonCategories) {
  // python3 gives the general category of every code point. Numeric must be exactly
  // Nd/Nl/No, and every letter (L*) must be Alphabetic; Alphabetic holds more than the
  // letters (Nl and Other_Alphabetic marks), so that direction is not checked. Code
  // points python's older Unicode data leaves unassigned (Cn) are skipped.
  if (!nimbrel::testing::program_available("python3")) GTEST_SKIP() << "python3 missing";
  auto lines = testing::run_python(
      "import sys, unicodedata\n"
      "sys.stdin.read()\n"
      "print(''.join(unicodedata.category(chr(c))[0] if unicodedata.category(chr(c)) != 'Cn' else '-'\n"
      "              for c in range(0x110000)))\n",
      {});
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  const std::string& major = (*lines)[0];
  ASSERT_EQ(major.size(), 0x110000u);
  for (char32_t c = 0; c < 0x110000; ++c) {
    char m = major[c];
    if (m == '-') continue;
    ASSERT_EQ(is_numeric(c), m == 'N') << std::hex << static_cast<unsigned>(c);
    if (m == 'L') {
      ASSERT_TRUE(is_alphabetic(c)) << std::hex << static_cast<unsigned>(c);
    }
  }
}

TEST(WhiteSpace, TrimsAndSplitsAtUnicodeWhiteSpace) {
  const std::string nbsp = "\xc2\xa0", ideographic = "\xe3\x80\x80", nel = "\xc2\x85";
  EXPECT_EQ(trim(" \t\n" + nbsp + "a b" + ideographic + nel), "a b");
  EXPECT_EQ(trim_start(nbsp + "x "), "x ");
  EXPECT_EQ(trim_end(nbsp + "x " + nbsp), nbsp + "x");
  EXPECT_EQ(trim(" \r\n "), "");
  EXPECT_EQ(trim(""), "");
  // U+200B (zero width space) and U+FEFF are not White_Space.
  EXPECT_EQ(trim("\xe2\x80\x8bx\xef\xbb\xbf"), "\xe2\x80\x8bx\xef\xbb\xbf");
  // Ill-formed bytes are not white space and are kept as they are.
  EXPECT_EQ(trim(" \xff \xe2\x80 "), "\xff \xe2\x80");

  auto words = split_white_space("  ## Set \u3000 Up\n");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], "##");
  EXPECT_EQ(words[1], "Set");
  EXPECT_EQ(words[2], "Up");
  EXPECT_TRUE(split_white_space(" \t ").empty());
  EXPECT_EQ(split_white_space("one").size(), 1u);
}

}  // namespace
}  // namespace nimbrel::unicode
