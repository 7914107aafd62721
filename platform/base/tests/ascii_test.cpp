#include "platform/base/ascii.h"

#include <cctype>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

// White space is exactly what isspace says in the "C" locale, and nothing past ASCII.
TEST(Ascii, SpaceIsTheCLocalesSpace) {
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(is_ascii_space(static_cast<char>(c)), std::isspace(c) != 0) << c;
  }
}

TEST(Ascii, TrimTakesWhiteSpaceOffBothEndsOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {" \t\r\n\f\v", ""},       {"  a b  ", "a b"},
      {"\na\n", "a"},   {"\xc2\xa0" "a", "\xc2\xa0" "a"},  // a no-break space is no ASCII space
  };
  for (auto [text, trimmed] : cases) EXPECT_EQ(ascii_trim(text), trimmed) << text;
}

TEST(Ascii, CaseIsFoldedForLettersOnly) {
  EXPECT_TRUE(equals_ignore_ascii_case("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equals_ignore_ascii_case("a", "ab"));
  EXPECT_FALSE(equals_ignore_ascii_case("\xc3\x89", "\xc3\xa9"));  // É and é differ past ASCII
  EXPECT_TRUE(starts_with_ignore_ascii_case("Bearer abc", "bearer "));
  EXPECT_EQ(ascii_lower("MiXeD-42"), "mixed-42");
}

}  // namespace
}  // namespace nimbrel
