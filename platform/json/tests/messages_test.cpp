// How offending values are described, and the shared failure texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/json/messages.h"
#include "platform/json/vocabulary.h"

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
  EXPECT_EQ(describe_signed(-9223372036854775807 - 1), "integer `-9223372036854775808`");
}

TEST(Messages, UnknownVariantListsTheNamesInOrder) {
  using namespace vocabulary;
  EXPECT_EQ(unknown_variant("tool_call", chat_step_kind_names),
            "unknown variant `tool_call`, expected one of `text`, `toolCall`, `citation`, "
            "`confirm`, `done`, `error`");
  EXPECT_EQ(unknown_variant("revoke", access_event_names),
            "unknown variant `revoke`, expected `revoked` or `changed`");
  EXPECT_EQ(unknown_variant("cancelled", job_status_names),
            "unknown variant `cancelled`, expected one of `queued`, `running`, `ok`, `failed`, "
            "`over_budget`, `scope_violation`, `canceled`");
  EXPECT_EQ(unknown_variant("closed", task_state_filter_names),
            "unknown variant `closed`, expected one of `open`, `done`, `all`");
  const std::array<std::string_view, 1> one{"a"};
  EXPECT_EQ(unknown_variant("b", one), "unknown variant `b`, expected `a`");
  // A name that came as bytes shows its invalid sequences as U+FFFD.
  EXPECT_EQ(unknown_variant("u\xffp\xe2\x82", tunnel_state_names),
            "unknown variant `u\uFFFDp\uFFFD`, expected `up` or `down`");
}

TEST(Messages, MatchingIsExact) {
  using namespace vocabulary;
  EXPECT_EQ(match_name(chat_step_kind_names, "toolCall"), 1u);
  EXPECT_EQ(match_name(chat_step_kind_names, "toolcall"), std::nullopt);
  EXPECT_EQ(match_name(change_keys, "fromPath"), 3u);
  EXPECT_EQ(match_name(change_keys, "FromPath"), std::nullopt);
  EXPECT_EQ(match_name(change_keys, "rev "), std::nullopt);
  EXPECT_EQ(match_name(job_status_names, "canceled"), 6u);
  EXPECT_EQ(match_name(job_status_names, ""), std::nullopt);
}

TEST(Messages, ExpectationTexts) {
  EXPECT_EQ(struct_text("RestoreArgs"), "struct RestoreArgs");
  EXPECT_EQ(struct_variant_text("WsEvent::Change"), "struct variant WsEvent::Change");
  EXPECT_EQ(with_elements("struct RestoreArgs", 4), "struct RestoreArgs with 4 elements");
  EXPECT_EQ(with_elements("struct MinRelease", 1), "struct MinRelease with 1 element");
  EXPECT_EQ(invalid_length(0, with_elements("struct Offer", 2)),
            "invalid length 0, expected struct Offer with 2 elements");
}

}  // namespace
