// Between YAML values and JSON values, and the settings-file path through both.
#include "platform/yaml/json_conversion.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/yaml/emitter.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/tests/print_value.h"

namespace nimbrel::yaml {
namespace {

// Returns JSON null when reading or converting fails. The checks are EXPECT rather than ASSERT
// because gtest's fatal assertions need a function returning void, so the explicit return after
// the first one keeps *value from being read on an error. The error() calls in the messages run
// only when the check has failed.
nlohmann::json yaml_to_json(std::string_view text, ToJsonOptions options = {}) {
  auto value = parse_document(text);
  EXPECT_TRUE(value) << text << ": " << value.error().message();
  if (!value) return nlohmann::json();
  auto json = to_json(*value, options);
  EXPECT_TRUE(json) << text << ": " << json.error().message();
  return json ? *json : nlohmann::json();
}

TEST(ToJson, ConvertsEachKind) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"title: A\ntags: [x, y]\ncount: 3\n", R"({"count":3,"tags":["x","y"],"title":"A"})"},
      {"m: {b: 1, a: 2}\n", R"({"m":{"a":2,"b":1}})"},
      {"[~, true, -2, 18446744073709551615, 1.5, 1.0, 'x']",
       R"([null,true,-2,18446744073709551615,1.5,1.0,"x"])"},
      {"n: .inf\nm: -.inf\nk: .nan\n", R"({"k":null,"m":null,"n":null})"},
      // Keys become their text; of equal texts the last wins.
      {"1: one\ntrue: yes\n~: none\n1.5: f\n",
       R"({"1":"one","1.5":"f","null":"none","true":"yes"})"},
      {"1: a\n'1': b\n", R"({"1":"b"})"},
      // Tags are dropped.
      {"d: !date 2024-05-01\ne: !foo {x: 1}\n", R"({"d":"2024-05-01","e":{"x":1}})"},
  };
  for (const auto& [text, json] : cases) {
    const nlohmann::json converted = yaml_to_json(text);
    EXPECT_EQ(converted, nlohmann::json::parse(json)) << text;
    // The text is compared as well because nlohmann's == takes 1 and 1.0 as equal, so only dump()
    // shows that 1.0 kept its point. The expected strings must therefore be compact and have their
    // keys in ascending order.
    EXPECT_EQ(converted.dump(), json) << text;
  }
  // 2^64 - 1 does not fit a signed 64-bit integer, so it has to be held as unsigned to keep its
  // digits.
  EXPECT_TRUE(yaml_to_json("18446744073709551615").is_number_unsigned());
  EXPECT_TRUE(yaml_to_json("-1").is_number_integer());
  EXPECT_TRUE(yaml_to_json("1.0").is_number_float());
}

TEST(ToJson, CollectionKeysHaveNoJsonFormUnlessAskedForAsText) {
  // The second text hides the key one mapping down, so the error has to travel out of the nested
  // conversion.
  for (std::string_view text : {"? [a, b]\n: 1\n", "x:\n  ? {k: v}\n  : 1\n"}) {
    auto value = parse_document(text);
    ASSERT_TRUE(value);
    auto json = to_json(*value);
    ASSERT_FALSE(json) << text;
    EXPECT_EQ(json.error().kind, YamlErrorKind::unrepresentable);
  }
  const ToJsonOptions as_text{.collection_keys_as_text = true};
  // The key becomes the compact JSON text of the collection: [a, b] turns into ["a","b"], whose
  // quotes are then escaped inside the outer key.
  EXPECT_EQ(yaml_to_json("? [a, b]\n: 1\n", as_text),
            nlohmann::json::parse(R"({"[\"a\",\"b\"]":1})"));
  // Values inside such a key follow the same rules as elsewhere, so .nan becomes null there too.
  EXPECT_EQ(yaml_to_json("? {k: [1, .nan]}\n: 1\n", as_text),
            nlohmann::json::parse(R"({"{\"k\":[1,null]}":1})"));
}

TEST(FromJson, ConvertsEachKindInTheObjectsOrder) {
  // The strings "true", "" and "123" are here because, written plain, they would read back as a
  // boolean, null and an integer; the emitter has to quote them.
  const nlohmann::json json = nlohmann::json::parse(
      R"({"b": [1, -2, 18446744073709551615, 2.5, 1.0, true, null, "true", "", "123"], "a": {"y": {}, "x": []}})");
  auto value = from_json(json);
  ASSERT_TRUE(value);
  // nlohmann::json holds object keys in ascending order, so a comes first.
  EXPECT_EQ(*emit(*value),
            "a:\n"
            "  x: []\n"
            "  y: {}\n"
            "b:\n"
            "  - 1\n  - -2\n  - 18446744073709551615\n  - 2.5\n  - 1.0\n  - true\n  - null\n"
            "  - 'true'\n  - ''\n  - '123'\n");
  // JSON binary values have no conversion and give an error.
  EXPECT_FALSE(from_json(nlohmann::json::binary({1, 2})));
}

// The settings files: JSON written as YAML text, read back into JSON.
TEST(FromJson, SettingsRecordsSurviveTheTripThroughYamlText) {
  // The strings carry YAML syntax (a dash, a hash, a colon, a line break, outer spaces) and the
  // keys look like other kinds. An empty key written plain, for example, would be read as null and
  // come back as "null".
  const nlohmann::json records[] = {
      nlohmann::json::parse(
          R"({"favorites": [], "pinned": ["a.md", {"k": 1}, [1, [2]], null, 3.25, -7, "null", "- x", "#tag", "a: b", "multi\nline", " pad "]})"),
      nlohmann::json::parse(
          R"([{"name": "Work", "vaults": ["01ARZ3NDEKTSV4RRFFQ69G5FAV"], "model": "auto"}, "plain", 12, true])"),
      nlohmann::json::parse(
          R"({"": "", "true": false, "0777": "0777", "1.0": 1.0, "nested": {"deep": {"er": [{}]}}})"),
      nlohmann::json::array(),
      nlohmann::json::object(),
      nlohmann::json(nullptr),
  };
  for (const nlohmann::json& record : records) {
    auto value = from_json(record);
    ASSERT_TRUE(value);
    auto text = emit(*value);
    ASSERT_TRUE(text) << text.error().message();
    auto back = parse_document(*text);
    ASSERT_TRUE(back) << *text << back.error().message();
    auto json = to_json(*back);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, record) << *text;
    // Catches a float that came back as an integer, which the comparison of values lets through.
    EXPECT_EQ(json->dump(), record.dump()) << *text;
  }
}

}  // namespace
}  // namespace nimbrel::yaml
