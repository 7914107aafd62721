// Broken texts never crash or throw: every mutation of a few sound documents gives a value or
// an error value, and for generic values the verdict agrees with nlohmann's own parser. What
// reads as a record writes and reads back as the same record.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/json/tests/fixture_records.h"

namespace {

using namespace fixture;

const char* const corpus[] = {
    R"({"enabled": true, "title": "light", "width": 14, "label": null,
        "pairs": [{"left": "https://h", "right": "0123456789ABCDEFGHJKMNPQRS", "other": null}],
        "named": {"x": ["a", "k"], "y": {"left": "", "right": "\u00e9"}},
        "flags": {"ABCD": true, "WXYZ": false},
        "style": {"shade": "dark", "size": {"large": null}}, "shown": false,
        "defaults": ["light", "small"],
        "zeta": [1.5e-7, -0, 18446744073709551615, -9223372036854775808, "\u00e9\ud83d\ude00"]})",
    R"([["n", null, 7, 0], {"name": "x", "words": ["a", "b"], "count": 3}])",
    R"({"a": {"b": {"c": [[[{"d": [true, false, null]}]]]}}, "e": "\\\"\/\b\f\n\r\t"})",
    R"("string with \u0041 escapes")",
    R"(12345.6789e-3)",
};

std::size_t depth_of(const nlohmann::json& v) {
  if (!v.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& child : v) deepest = std::max(deepest, depth_of(child));
  return deepest + 1;
}

std::string mutate(std::string text, std::mt19937& random) {
  static const std::string alphabet = "{}[]:,\"\\ \n0123456789-+.eE truefalsnul\x01\xc3\xa9\xff";
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int e = 0; e < edits && !text.empty(); ++e) {
    const std::size_t at = random() % text.size();
    switch (random() % 6) {
      case 0: text[at] = alphabet[random() % alphabet.size()]; break;
      case 1: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
      case 2: text.erase(at, 1 + random() % 3); break;
      case 3: text.resize(at); break;
      case 4: text.insert(at, text.substr(random() % text.size(), random() % 12)); break;
      case 5: text[at] = static_cast<char>(random() % 256); break;
    }
  }
  return text;
}

TEST(Mutation, BrokenTextsGiveErrorValues) {
  std::mt19937 random(20240611);
  std::size_t compared = 0, failed = 0, rewritten = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string text = mutate(corpus[round % std::size(corpus)], random);

    const auto generic = json::from_text<nlohmann::json>(text);
    if (!generic) {
      ++failed;
      EXPECT_GE(generic.error().line, 1u) << text;
      EXPECT_FALSE(generic.error().reason.empty()) << text;
    }
    const auto reference = nlohmann::json::parse(text, nullptr, false);
    // nlohmann skips a byte-order mark, stops at NUL and has no depth limit; we refuse those.
    const bool comparable = text.find('\0') == std::string::npos &&
                            (text.empty() || static_cast<unsigned char>(text[0]) != 0xEF) &&
                            (reference.is_discarded() || depth_of(reference) < 128);
    if (comparable) {
      ++compared;
      ASSERT_EQ(generic.has_value(), !reference.is_discarded()) << text;
      if (generic) {
        EXPECT_EQ(*generic, reference) << text;
      }
    }

    const auto settings = json::from_text<Settings>(text);
    if (!settings) {
      EXPECT_GE(settings.error().line, 1u) << text;
    } else {
      // Whatever reads writes, and reads back as the same record.
      const auto written = json::to_text(*settings);
      ASSERT_TRUE(written) << text;
      EXPECT_EQ(json::from_text<Settings>(*written), settings) << text;
      ++rewritten;
    }
    if (!reference.is_discarded()) {
      (void)json::from_value<Settings>(reference);
      (void)json::from_value<Sizes>(reference);
    }
  }
  EXPECT_GT(compared, 15000u);
  EXPECT_GT(failed, 5000u);
  EXPECT_GT(rewritten, 100u);
}

}  // namespace
