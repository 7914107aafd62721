// Enumerations: string form and one-key object form, on every road.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json/tests/samples.h"

namespace {

using namespace samples;

template <class E>
std::string from_parsed(const char* input) {
  const auto result = json::from_value<E>(nlohmann::json::parse(input));
  return result ? std::string(json::enum_name(*result)) : result.error().to_string();
}

template <class E>
std::string from_text(const char* input) {
  const auto result = json::from_text<E>(input);
  return result ? std::string(json::enum_name(*result)) : result.error().to_string();
}

TEST(Enumerations, FromParsedValues) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"("stable")", "stable"},
      {R"({"testing": null})", "testing"},
      {R"({"testing": 1})", "invalid type: integer `1`, expected unit"},
      {R"({"testing": {}})", "invalid type: map, expected unit"},
      {R"("Testing")", "unknown variant `Testing`, expected `stable` or `testing`"},
      {R"({"Testing": null})", "unknown variant `Testing`, expected `stable` or `testing`"},
      {R"({})", "invalid value: map, expected map with a single key"},
      // The key count is checked before the value.
      {R"({"stable": 1, "testing": null})", "invalid value: map, expected map with a single key"},
      {R"(null)", "invalid type: null, expected string or map"},
      {R"(true)", "invalid type: boolean `true`, expected string or map"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
      {R"(["stable"])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_parsed<Channel>(c.input), c.expected) << c.input;
  EXPECT_EQ(from_parsed<UpdateMode>(R"("auto")"), "auto");
  EXPECT_EQ(from_parsed<UpdateMode>(R"("AUTO")"),
            "unknown variant `AUTO`, expected one of `off`, `ask`, `auto`");
  EXPECT_EQ(from_parsed<PhraseKind>(R"({"own": null})"), "own");
  EXPECT_EQ(from_parsed<PhraseKind>(R"("x")"), "unknown variant `x`, expected `main` or `own`");
}

TEST(Enumerations, FromTextReadsAsItGoes) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"("testing")", "testing"},
      {R"({"testing": null})", "testing"},
      {R"( { "testing" : null } )", "testing"},
      {R"({"testing": 1})", "invalid type: integer `1`, expected unit at line 1 column 13"},
      {R"("Testing")",
       "unknown variant `Testing`, expected `stable` or `testing` at line 1 column 9"},
      {R"({})", "invalid value: map, expected map with a single key at line 1 column 2"},
      {R"({"stable": null, "testing": null})",
       "invalid value: map, expected map with a single key at line 1 column 26"},
      // Any other value is a syntax error on this road.
      {R"(null)", "expected value at line 1 column 4"},
      {R"([])", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_text<Channel>(c.input), c.expected) << c.input;
}

TEST(Enumerations, ContentTakesAnEmptyObjectAsUnit) {
  auto reader = json::Reader::from_text(R"([{"up": {}}, {"up": []}])");
  ASSERT_TRUE(reader.peek());
  reader.enter_array();
  std::vector<json::Fragment> kept;
  while (*reader.next_element()) kept.push_back(*reader.capture());
  ASSERT_EQ(kept.size(), 2u);

  enum class TunnelState { up, down };
  const auto spec = json::enumeration<TunnelState>(json::vocabulary::tunnel_state_names);
  const auto read = [&](json::Fragment fragment) -> std::string {
    auto content = json::Reader::from_fragment(std::move(fragment));
    auto tag = json::begin_variant(content, spec.names);
    if (!tag) return tag.error().to_string();
    if (auto unit = json::read_unit(content); !unit) return unit.error().to_string();
    return std::string(spec.names[tag->index]);
  };
  EXPECT_EQ(read(std::move(kept[0])), "up");
  EXPECT_EQ(read(std::move(kept[1])), "invalid type: sequence, expected unit");
}

}  // namespace
