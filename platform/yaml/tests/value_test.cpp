// The value type: equality, mapping edits, and the record-error messages.
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "platform/yaml/reader.h"
#include "platform/yaml/record_errors.h"
#include "platform/yaml/tests/print_value.h"

namespace nimbrel::yaml {
namespace {

TEST(Value, EqualityComparesKindContentAndTag) {
  // Both sides are stored as uint64, because a non-negative signed integer moves to the unsigned
  // form on construction; the variant then compares like with like.
  EXPECT_EQ(Value(5), Value(std::uint64_t{5}));
  EXPECT_EQ(Value(std::int64_t{5}), Value(std::uint64_t{5}));
  EXPECT_EQ(Value(-5).as_int64(), -5);
  EXPECT_EQ(Value(-5).as_uint64(), std::nullopt);
  // 2^64-1 is above the int64 maximum, so the range check gives none rather than a wrapped
  // negative number.
  EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).as_int64(), std::nullopt);
  // 1 sits in the uint64 alternative and 1.0 in the double one, and variants holding different
  // alternatives are unequal.
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value(1), Value("1"));
  EXPECT_NE(Value(), Value(""));
  Value tagged("x");
  tagged.set_tag("!t");
  EXPECT_NE(tagged, Value("x"));
  Value placed("x");
  placed.set_position({3, 4});
  EXPECT_EQ(placed, Value("x"));
}

TEST(Mapping, EditsKeepOrSwapPlaces) {
  auto doc = parse_document("displayName: Old\ncolor: '#aabbcc'\ntimezone: UTC\ndescription: d\n");
  ASSERT_TRUE(doc);
  // This is a copy, so the edits below leave the parsed document as it was.
  Mapping map = *doc->as_mapping();
  map.set(Value("displayName"), Value("New"));  // replaced where it stands
  map.set(Value("extra"), Value(1));            // added at the end
  // Before this call the keys are displayName, color, timezone, description, extra. Removing index
  // 1 moves extra there, and the two keys between keep their places.
  EXPECT_TRUE(map.swap_remove("color"));        // the last entry takes its place
  EXPECT_FALSE(map.swap_remove("absent"));
  std::vector<std::string> keys;
  for (const MappingEntry& entry : map) keys.push_back(*entry.key.as_string());
  EXPECT_EQ(keys, (std::vector<std::string>{"displayName", "extra", "timezone", "description"}));
  EXPECT_EQ(*map.find("displayName"), Value("New"));
  // A tagged string key is found by its text.
  auto tagged = parse_document("!k name: v\n");
  ASSERT_TRUE(tagged);
  EXPECT_EQ(*tagged->find("name"), Value("v"));
}

TEST(RecordErrors, MessagesNameWhatWasFound) {
  // The columns expected below are 1-based: "kind: " takes six characters, so its value starts at
  // column 7, as does the bracket after "list: ".
  auto doc = parse_document("kind: Organization\nlist: [1, 2, 3]\nn: 1.5\ns: 'x\"y'\n");
  ASSERT_TRUE(doc);
  const Value& kind = *doc->find("kind");
  // Two names are joined by "or", while three become a list after "one of"; both wordings are
  // pinned here.
  constexpr std::array<std::string_view, 2> two = {"personal", "organization"};
  constexpr std::array<std::string_view, 3> three = {"off", "ask", "auto"};
  EXPECT_EQ(
      unknown_variant(kind, *kind.as_string(), two).message(),
      "unknown variant `Organization`, expected `personal` or `organization` at line 1 column 7");
  // The reason holds the text alone; message() is what adds the position.
  EXPECT_EQ(unknown_variant(kind, "x", three).reason,
            "unknown variant `x`, expected one of `off`, `ask`, `auto`");
  EXPECT_EQ(invalid_type(*doc->find("list"), "struct LayoutFile").message(),
            "invalid type: sequence, expected struct LayoutFile at line 2 column 7");
  EXPECT_EQ(invalid_length(*doc->find("list"), "struct VaultYaml with 4 elements").reason,
            "invalid length 3, expected struct VaultYaml with 4 elements");
  // An absent field has no place of its own, so the error carries the position of the mapping that
  // lacks it.
  EXPECT_EQ(missing_field(*doc, "owner").message(), "missing field `owner` at line 1 column 1");
  EXPECT_EQ(invalid_value(kind, "invalid length").message(), "invalid length at line 1 column 7");

  // The string case holds x"y, since YAML single quotes keep a double quote as text; the
  // description must escape it.
  const std::pair<Value, std::string_view> descriptions[] = {
      {Value(), "unit value"},
      {Value(true), "boolean `true`"},
      {Value(-3), "integer `-3`"},
      {*doc->find("n"), "floating point `1.5`"},
      {*doc->find("s"), "string \"x\\\"y\""},
      {Value(Mapping{}), "map"},
  };
  for (const auto& [value, text] : descriptions) EXPECT_EQ(describe(value), text);
}

}  // namespace
}  // namespace nimbrel::yaml
