/*
 * Pins down how version texts are read, written, ordered and compared with the running version.
 * parse_version wants all three numbers and yields a canonical text, while parse_release_line is
 * content with major and minor and drops the rest. The ordering and ensure_newer tests build on
 * parsing through v(), so a parser fault shows up there as well.
 */
#include "app/updates/release_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrel::app::updates {
namespace {

TEST(ReleaseVersion, ParsesLenientlyAndWritesCanonically) {
  struct Case {
    std::string_view text;
    std::string_view canonical;  // empty: refused
  };
  // Surrounding white space, leading lower-case v's, leading zeros and build metadata are dropped,
  // but a capital V, an empty pre-release or a space inside is refused. 18446744073709551615 is
  // the largest 64-bit number; one more has to be refused instead of wrapping to 0.
  const Case cases[] = {
      {" v1.2.3 ", "1.2.3"},
      {"vv1.2.3", "1.2.3"},
      {"\xe2\x80\x83" "1.2.3\n", "1.2.3"},  // Unicode white space
      {"1.2.3+build.5", "1.2.3"},
      {"1.2.3-rc.1+build.5", "1.2.3-rc.1"},
      {"1.0.0-rc-1", "1.0.0-rc-1"},
      {"01.002.3", "1.2.3"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
      {"V1.2.3", ""},
      {"1.2.3-", ""},
      {"1.2.3-+meta", ""},
      {"1.2", ""},
      {"1.2.3.4", ""},
      {"1.2.x", ""},
      {"1.-2.3", ""},
      {"+1.2.3", ""},
      {"1. 2.3", ""},
      {"18446744073709551616.0.0", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_version(c.text);
    if (c.canonical.empty()) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().message(), "not a version: " + std::string(c.text));
    } else {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(parsed->text(), c.canonical);
    }
  }
}

// For texts known to parse; the value is taken without a check.
ReleaseVersion v(std::string_view text) { return parse_version(text).value(); }

TEST(ReleaseVersion, OrdersBySemanticVersioningPrecedence) {
  const std::vector<std::string_view> ascending = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0"};
  // Compares each pair in both directions, and each version with itself, so the expected result is
  // simply the order of the two indexes.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      EXPECT_EQ(compare_versions(v(ascending[i]), v(ascending[j])), i <=> j) << ascending[i] << " " << ascending[j];
    }
  }
  // Numeric parts compare as numbers, so 01 equals 1. A part with a letter compares as text, where
  // a10 comes before a9 because '1' is below '9'. Build metadata has no say.
  EXPECT_EQ(compare_versions(v("1.0.0-rc.01"), v("1.0.0-rc.1")), std::strong_ordering::equal);
  EXPECT_EQ(compare_versions(v("1.0.0-rc.a10"), v("1.0.0-rc.a9")), std::strong_ordering::less);
  EXPECT_EQ(compare_versions(v("1.2.3+a"), v("1.2.3+b")), std::strong_ordering::equal);
}

TEST(ReleaseVersion, EnsureNewerNamesBothVersions) {
  EXPECT_EQ(ensure_newer(v("1.2.0"), v("1.2.0")).error().message(),
            "version 1.2.0 is not newer than the running 1.2.0");
  // The running version comes first, the offered one second. 1.2.0-rc.1 ranks below 1.2.0 and is
  // refused, while 1.2.1-rc.1 ranks above it and passes.
  EXPECT_FALSE(ensure_newer(v("1.2.0"), v("1.2.0-rc.1")));
  EXPECT_TRUE(ensure_newer(v("1.2.0"), v("1.2.1-rc.1")));
  EXPECT_EQ(ensure_newer(v("9.9.9"), v("v1.0.0+x")).error().message(),
            "version 1.0.0 is not newer than the running 9.9.9");
}

TEST(ReleaseLine, ReadsMajorMinorOrAFullVersion) {
  struct Case {
    std::string_view text;
    std::optional<ReleaseLine> line;
  };
  // A pre-release is accepted only behind a full version: 1.5.0-rc.1 gives 1.5, but 1.4-rc is
  // refused.
  const Case cases[] = {
      {"1.4", ReleaseLine{1, 4}},       {"v1.4", ReleaseLine{1, 4}},     {" 1.4 ", ReleaseLine{1, 4}},
      {"+1.2", ReleaseLine{1, 2}},      {"1.+2", ReleaseLine{1, 2}},     {"1.4.2", ReleaseLine{1, 4}},
      {"1.5.0-rc.1", ReleaseLine{1, 5}}, {"1.9.7-rc1", ReleaseLine{1, 9}}, {"1", std::nullopt},
      {"1.x", std::nullopt},            {"1.4-rc", std::nullopt},        {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto line = parse_release_line(c.text);
    ASSERT_EQ(line.has_value(), c.line.has_value()) << c.text;
    if (c.line) {
      EXPECT_EQ(*line, *c.line) << c.text;
    }
  }
  // The message quotes the text after white space and the v have been removed.
  EXPECT_EQ(parse_release_line(" v1.x ").error().message(), "not a version: 1.x");
  EXPECT_FALSE(parse_version("+1.2.3"));
}

}  // namespace
}  // namespace nimbrel::app::updates
