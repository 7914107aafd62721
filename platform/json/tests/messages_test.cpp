// How offending values are described, and the shared failure texts.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "platform/json/messages.h"

namespace {

using namespace nimbrel::json;

TEST(Messages, FloatsUseShortestDigitsLaidOutByMagnitude) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.5, "1.5"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {0.0000099, "9.9e-6"},
      {1.5e-7, "1.5e-7"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {-1e20, "-1e20"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
  EXPECT_EQ(describe_float(2.5), "floating point `2.5`");
}

TEST(Messages, StringsAreQuotedWithEscapes) {
  const struct {
    // A std::string rather than a pointer, because one case contains a NUL. That case passes its
    // length, 4, since construction from the pointer alone would stop after three characters.
    std::string text;
    const char* quoted;
  } cases[] = {
      {"x", R"("x")"},
      {"", R"("")"},
      {"a\"b\\c'd", R"("a\"b\\c'd")"},
      {std::string("\t\r\n\0", 4), R"("\t\r\n\0")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\u00e9 \u65e5\U0001F600", "\"\u00e9 \u65e5\U0001F600\""},
      {"e\u0301", R"("e\u{301}")"},      // combining mark
      {"\u00a0", R"("\u{a0}")"},         // no-break space
      {"\u200b\u2028", R"("\u{200b}\u{2028}")"},
      {"\ue000", R"("\u{e000}")"},       // private use
      {"\U000e0001", R"("\u{e0001}")"},  // format character
      {"\xff", "\"\uFFFD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_text(c.text), c.quoted) << c.text;
  EXPECT_EQ(describe_string("v"), "string \"v\"");
}

TEST(Messages, OtherDescriptions) {
  EXPECT_EQ(describe_bool(true), "boolean `true`");
  EXPECT_EQ(describe_bool(false), "boolean `false`");
  EXPECT_EQ(describe_unsigned(18446744073709551615u), "integer `18446744073709551615`");
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal; the
  // minus sign would be applied only afterwards.
  EXPECT_EQ(describe_signed(-9223372036854775807 - 1), "integer `-9223372036854775808`");
}

constexpr std::array<std::string_view, 6> six{"one", "twoThree", "four", "five", "six", "seven"};
// Several names are prefixes of others or differ only by an underscore, so a loose comparison
// would pick the wrong one.
constexpr std::array<std::string_view, 7> with_marks{"a_b", "a", "ab", "b_c_d", "c", "bcd", "b"};
constexpr std::array<std::string_view, 2> two{"up", "down"};

// The wording follows the number of names: one stands alone, two are joined by "or", and the
// longer lists use "one of". Names keep their table order and are not sorted. In the last case the
// cut-off sequence e2 82 turns into a single U+FFFD, not one for each byte.
TEST(Messages, UnknownVariantListsTheNamesInOrder) {
  EXPECT_EQ(unknown_variant("two_three", six),
            "unknown variant `two_three`, expected one of `one`, `twoThree`, `four`, `five`, "
            "`six`, `seven`");
  EXPECT_EQ(unknown_variant("Up", two), "unknown variant `Up`, expected `up` or `down`");
  EXPECT_EQ(unknown_variant("bc", with_marks),
            "unknown variant `bc`, expected one of `a_b`, `a`, `ab`, `b_c_d`, `c`, `bcd`, `b`");
  const std::array<std::string_view, 1> one{"a"};
  EXPECT_EQ(unknown_variant("b", one), "unknown variant `b`, expected `a`");
  // A name that came as bytes shows its invalid sequences as U+FFFD.
  EXPECT_EQ(unknown_variant("u\xffp\xe2\x82", two),
            "unknown variant `u\uFFFDp\uFFFD`, expected `up` or `down`");
}

// The result is the position in the table, or nullopt. "b" gives 6 although "b_c_d" at 3 also
// starts with it, and a change of case or a trailing space is enough to miss.
TEST(Messages, MatchingIsExact) {
  EXPECT_EQ(match_name(six, "twoThree"), 1u);
  EXPECT_EQ(match_name(six, "twothree"), std::nullopt);
  EXPECT_EQ(match_name(with_marks, "bcd"), 5u);
  EXPECT_EQ(match_name(with_marks, "b_c_d"), 3u);
  EXPECT_EQ(match_name(with_marks, "b "), std::nullopt);
  EXPECT_EQ(match_name(with_marks, "b"), 6u);
  EXPECT_EQ(match_name(with_marks, ""), std::nullopt);
}

TEST(Messages, ExpectationTexts) {
  EXPECT_EQ(struct_text("Pair"), "struct Pair");
  EXPECT_EQ(struct_variant_text("Event::Switch"), "struct variant Event::Switch");
  EXPECT_EQ(with_elements("struct Pair", 4), "struct Pair with 4 elements");
  // A count of one takes the singular "element".
  EXPECT_EQ(with_elements("struct One", 1), "struct One with 1 element");
  EXPECT_EQ(invalid_length(0, with_elements("struct Two", 2)),
            "invalid length 0, expected struct Two with 2 elements");
}

}  // namespace
