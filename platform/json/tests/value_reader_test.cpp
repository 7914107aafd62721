// Records read from parsed values: keys in byte order, no positions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json/tests/fixture_records.h"

namespace {

using namespace fixture;

// Plain C strings are enough here, as no input holds a NUL byte.
struct Case {
  const char* input;     // JSON text, parsed with nlohmann before decoding
  const char* expected;  // "ok" or the failure text
};

// T appears in no parameter, so the caller has to name it.
template <class T>
std::string outcome(const char* input) {
  // Parsing is nlohmann's and throws on malformed text, so a mistyped row ends the test with an
  // exception and cannot pass for a decoding failure.
  const auto value = nlohmann::json::parse(input);
  const auto result = json::from_value<T>(value);
  if (!result) {
    // An EXPECT and not an ASSERT, so that a stray position and a wrong message are both reported
    // for the same input.
    EXPECT_FALSE(result.error().has_position()) << input;
    return result.error().message();
  }
  return "ok";
}

template <class T>
void check(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(outcome<T>(c.input), c.expected) << c.input;
}

// An nlohmann object keeps its keys sorted, so the order in the text is lost: {"right": 1, "left":
// 2} fails on the 2. Missing fields come up after the members that are present have been read, and
// key names match by exact case.
TEST(ValueReader, KeyedForm) {
  check<Pair>({
      {R"({"left": "v", "right": "a.md"})", "ok"},
      {R"({})", "missing field `left`"},
      {R"({"left": "v"})", "missing field `right`"},
      // `left` sorts before `right`; a wrong value wins over a missing field.
      {R"({"right": 1, "left": 2})", "invalid type: integer `2`, expected a string"},
      {R"({"right": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"left": "v", "right": "a.md", "colour": [1, 2]})", "ok"},
      {R"({"left": null, "right": "a.md"})", "invalid type: null, expected a string"},
      {R"({"Left": "v", "right": "a.md"})", "missing field `left`"},
      {R"(null)", "invalid type: null, expected struct Pair"},
      {R"("x")", "invalid type: string \"x\", expected struct Pair"},
      {R"(true)", "invalid type: boolean `true`, expected struct Pair"},
      {R"(-3)", "invalid type: integer `-3`, expected struct Pair"},
  });
  // Null passes for these two fields, but the next check shows that it does not pass for a field
  // that merely has a default.
  check<Sizes>({
      {R"({"name": "n", "big": null, "words": null})", "ok"},
  });
  // The elements of values may be of any kind and mixed; just the outer type is checked.
  check<Padded>({
      {R"({"first": "f", "last": "l", "values": [1, "x", null, {}]})", "ok"},
      {R"({"first": "f", "last": "l", "values": {}})", "invalid type: map, expected a sequence"},
      {R"({"first": "f", "last": "l", "values": null})", "invalid type: null, expected a sequence"},
      {R"({"first": "f", "last": "l", "text": null})", "invalid type: null, expected a string"},
  });
}

// Too few and too many elements are worded differently. A short array may also name an index and
// not its size: ["f"] for Padded skips the two defaulted fields and fails at last, index 3, hence
// "invalid length 3".
TEST(ValueReader, ArrayForm) {
  check<Pair>({
      {R"(["v", "a.md"])", "ok"},
      {R"(["v"])", "invalid length 1, expected struct Pair with 2 elements"},
      {R"([])", "invalid length 0, expected struct Pair with 2 elements"},
      {R"(["v", "a.md", 3])", "invalid length 3, expected fewer elements in array"},
      // Element failures come before the length check.
      {R"([5, "a.md", 3])", "invalid type: integer `5`, expected a string"},
  });
  // One element is enough, since the other five fields may be absent; the empty array lacks the
  // required name.
  check<Sizes>({
      {R"(["x"])", "ok"},
      {R"(["x", null, null, null, 3])", "ok"},
      {R"([])", "invalid length 0, expected struct Sizes with 6 elements"},
  });
  // A required field after defaulted ones fails with its own position, not the length.
  check<Padded>({
      {R"(["f", "t", [], "l"])", "ok"},
      {R"([])", "invalid length 0, expected struct Padded with 4 elements"},
      {R"(["f"])", "invalid length 3, expected struct Padded with 4 elements"},
      {R"(["f", "t"])", "invalid length 3, expected struct Padded with 4 elements"},
      {R"(["f", "t", []])", "invalid length 3, expected struct Padded with 4 elements"},
  });
}

TEST(ValueReader, ArrayFormFillsFieldsByPosition) {
  // Null holds a place without filling it: 7 and 0 still go to the third and fourth fields, and
  // the two fields past the end stay empty.
  const auto sizes = json::from_value<Sizes>(nlohmann::json::parse(R"(["n", null, 7, 0])"));
  ASSERT_TRUE(sizes) << sizes.error().reason;
  // The outer parentheses keep the macro from taking the commas inside the braces as separators
  // between its arguments.
  EXPECT_EQ(*sizes, (Sizes{"n", std::nullopt, 7, 0, std::nullopt, std::nullopt}));

  // Keyed this time: the fields left out take their defaults, the empty string and the empty list.
  const auto padded = json::from_value<Padded>(nlohmann::json::parse(R"({"first": "f", "last": "l"})"));
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->text, "");
  EXPECT_TRUE(padded->values.empty());
}

// "Invalid value" is for an integer outside the range, "invalid type" for anything that is not an
// integer, and 1.0 and 1e3 are not, though whole. 18446744073709551616 is 2^64, which nlohmann has
// already turned into a double, so it fails by type and not by range.
TEST(ValueReader, IntegerWords) {
  check<Sizes>({
      {R"({"name": "n", "big": 18446744073709551615})", "ok"},
      {R"({"name": "n", "big": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"name": "n", "big": 2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"name": "n", "big": 1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"name": "n", "big": 1e3})", "invalid type: floating point `1000.0`, expected u64"},
      {R"({"name": "n", "big": "5"})", "invalid type: string \"5\", expected u64"},
      {R"({"name": "n", "big": 18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"name": "n", "big": -9223372036854775808})",
       "invalid value: integer `-9223372036854775808`, expected u64"},
      {R"({"name": "n", "mid": 4294967295})", "ok"},
      {R"({"name": "n", "mid": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"name": "n", "small": 65535})", "ok"},
      {R"({"name": "n", "small": 65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"name": "n", "small": 443.0})", "invalid type: floating point `443.0`, expected u16"},
      {R"({"name": "n", "count": -1})", "invalid value: integer `-1`, expected usize"},
      {R"({"name": "n", "count": []})", "invalid type: sequence, expected usize"},
  });
}

// Null is refused as an element even though the list itself may be null, and a single string is
// not taken as a list of one.
TEST(ValueReader, Lists) {
  check<Sizes>({
      {R"({})", "missing field `name`"},
      {R"({"name": null})", "invalid type: null, expected a string"},
      {R"({"name": "x", "words": "v"})", "invalid type: string \"v\", expected a sequence"},
      {R"({"name": "x", "words": ["a", 1]})", "invalid type: integer `1`, expected a string"},
      {R"({"name": "x", "words": ["a", null]})", "invalid type: null, expected a string"},
  });
}

// Without fields every member is unknown and skipped, whatever it holds. Elements of an array are
// not skipped in the same way: one is already too many.
TEST(ValueReader, EmptyTakesAnyObjectAndTheEmptyArray) {
  check<Empty>({
      {R"({})", "ok"},
      {R"({"anything": [1, {"x": null}]})", "ok"},
      {R"([])", "ok"},
      {R"([1])", "invalid length 1, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct Empty"},
      {R"("")", "invalid type: string \"\", expected struct Empty"},
  });
}

// The repeat is settled by the parser before the record is read, so no duplicate can be reported
// here; a reader that goes over the text itself can refuse one.
TEST(ValueReader, RepeatedKeyOfParsedTextKeepsTheLast) {
  const auto value = nlohmann::json::parse(R"({"right": "a.md", "left": "first", "left": "second"})");
  EXPECT_EQ(json::from_value<Pair>(value).value(), (Pair{"second", "a.md"}));
}

TEST(ValueReader, NestedRecordsAndEnumerations) {
  // Both {} and [] pass, so no field of Style is required.
  check<Style>({
      {R"({})", "ok"},
      {R"({"size": "large"})", "ok"},
      {R"({"size": "Large"})", "unknown variant `Large`, expected one of `small`, `medium`, `large`"},
      {R"({"size": null})", "invalid type: null, expected string or map"},
      {R"([])", "ok"},
  });
  // A failure inside a nested record is worded as if that record stood alone, with no path to it.
  // Of the two flags, "ABC" is reached first, being a prefix of "ABCD" and so sorted ahead of it.
  check<Settings>({
      {R"({"defaults": 5})", "invalid type: integer `5`, expected struct Style"},
      {R"({"pairs": [{"left": "u"}]})", "missing field `right`"},
      {R"({"pairs": [["u"]]})", "invalid length 1, expected struct Pair with 2 elements"},
      // Map keys checked by their converter.
      {R"({"flags": {"ABCD": true, "ABC": true}})", "invalid length"},
      {R"({"flags": {"AbCD": true}})", "invalid character"},
      // An array is the wrong type for a record declared object-only.
      {R"([])", "invalid type: sequence, expected struct Settings"},
  });
  // An enumeration may also be given as an object whose one key is the name and whose value is
  // null, as size is here; shade uses the plain string.
  const auto settings = json::from_value<Settings>(nlohmann::json::parse(R"({
      "defaults": {"size": {"small": null}, "shade": "dark"}, "style": {}})"));
  ASSERT_TRUE(settings) << settings.error().reason;
  EXPECT_EQ(settings->defaults, (Style{Shade::dark, Size::small}));
  // An empty object gives the same record as a default-made one.
  EXPECT_EQ(settings->style, Style{});
}

TEST(ValueReader, SelfNestingRecord) {
  // Each level may choose its own form. In ["c", [["d"]]] the name is c, the second element is the
  // list of children, and ["d"] is the one child, with no children of its own.
  check<Node>({
      {R"({"name": "a", "children": [{"name": "b"}, ["c", [["d"]]]]})", "ok"},
      {R"({"name": "a", "children": [{"name": "b", "children": [{}]}]})", "missing field `name`"},
      {R"(["a", [null]])", "invalid type: null, expected struct Node"},
  });
  const auto tree = json::from_value<Node>(nlohmann::json::parse(R"(["a", [["c", [["d"]]]]])"));
  ASSERT_TRUE(tree);
  // The path goes from a to c to d; at throws on a missing child, where an index operator would
  // read past the end.
  EXPECT_EQ(tree->children.at(0).children.at(0).name, "d");
}

}  // namespace
