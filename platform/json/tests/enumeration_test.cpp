// Enumerations: string form and one-key object form, on every road.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json/tests/fixture_records.h"

namespace {

using namespace fixture;

// Parsing is finished before decoding starts, so these errors carry no line or column. The name or
// the message comes back as one string, which lets a single table hold both outcomes. nlohmann's
// parse throws on malformed text, so inputs here must be valid JSON.
template <class E>
std::string from_parsed(const char* input) {
  const auto result = json::from_value<E>(nlohmann::json::parse(input));
  return result ? std::string(json::enum_name(*result)) : result.error().message();
}

// Same folding as from_parsed, but the decoder reads the raw text itself, and its errors end with
// the position reached.
template <class E>
std::string from_text(const char* input) {
  const auto result = json::from_text<E>(input);
  return result ? std::string(json::enum_name(*result)) : result.error().message();
}

TEST(Enumerations, FromParsedValues) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"("light")", "light"},
      {R"({"dark": null})", "dark"},
      {R"({"dark": 1})", "invalid type: integer `1`, expected unit"},
      {R"({"dark": {}})", "invalid type: map, expected unit"},
      {R"("Dark")", "unknown variant `Dark`, expected `light` or `dark`"},
      {R"({"Dark": null})", "unknown variant `Dark`, expected `light` or `dark`"},
      {R"({})", "invalid value: map, expected map with a single key"},
      // The key count is checked before the value.
      {R"({"light": 1, "dark": null})", "invalid value: map, expected map with a single key"},
      {R"(null)", "invalid type: null, expected string or map"},
      {R"(true)", "invalid type: boolean `true`, expected string or map"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
      {R"(["light"])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_parsed<Shade>(c.input), c.expected) << c.input;
  EXPECT_EQ(from_parsed<Size>(R"("large")"), "large");
  // Three names change the wording to "expected one of", where the two of Shade are joined by
  // "or".
  EXPECT_EQ(from_parsed<Size>(R"("LARGE")"),
            "unknown variant `LARGE`, expected one of `small`, `medium`, `large`");
  EXPECT_EQ(from_parsed<Size>(R"({"small": null})"), "small");
}

// Columns count from 1 and show how far reading got. In `{"dark": 1}` the offending 1 is the tenth
// character. With two keys, column 22 is the closing quote of the second key, so the error comes
// before its value is read.
TEST(Enumerations, FromTextReadsAsItGoes) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"("dark")", "dark"},
      {R"({"dark": null})", "dark"},
      {R"( { "dark" : null } )", "dark"},
      {R"({"dark": 1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
      {R"("Dark")",
       "unknown variant `Dark`, expected `light` or `dark` at line 1 column 6"},
      {R"({})", "invalid value: map, expected map with a single key at line 1 column 2"},
      {R"({"light": null, "dark": null})",
       "invalid value: map, expected map with a single key at line 1 column 22"},
      // Any other value is a syntax error on this road.
      {R"(null)", "expected value at line 1 column 4"},
      {R"([])", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_text<Shade>(c.input), c.expected) << c.input;
}

// A captured fragment is more lenient than the parsed road: `{"up": {}}` gives `up` here, while
// FromParsedValues expects an error for `{"dark": {}}`. An empty array is still refused.
TEST(Enumerations, ContentTakesAnEmptyObjectAsUnit) {
  auto reader = json::Reader::from_text(R"([{"up": {}}, {"up": []}])");
  ASSERT_TRUE(reader.peek());
  reader.enter_array();
  std::vector<json::Fragment> kept;
  while (*reader.next_element()) kept.push_back(*reader.capture());
  ASSERT_EQ(kept.size(), 2u);

  // This enum is local and has no json_enum, so its spec is built and passed by hand.
  enum class Switch { up, down };
  static constexpr std::array<std::string_view, 2> names{"up", "down"};
  const auto spec = json::enumeration<Switch>(names);
  // begin_variant must run first: it picks the name, and read_unit then consumes the value behind
  // it. The tag's index points into spec.names, so `up` is index 0.
  const auto read = [&](json::Fragment fragment) -> std::string {
    auto content = json::Reader::from_fragment(std::move(fragment));
    auto tag = json::begin_variant(content, spec.names);
    if (!tag) return tag.error().message();
    if (auto unit = json::read_unit(content); !unit) return unit.error().message();
    return std::string(spec.names[tag->index]);
  };
  EXPECT_EQ(read(std::move(kept[0])), "up");
  EXPECT_EQ(read(std::move(kept[1])), "invalid type: sequence, expected unit");
}

}  // namespace
