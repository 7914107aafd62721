// Command-argument-like records read from parsed values: keys in byte order, no positions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json/tests/samples.h"

namespace {

using namespace samples;

struct Case {
  const char* input;     // JSON text, parsed with nlohmann before decoding
  const char* expected;  // "ok" or the failure text
};

// Reduces decoding to one string so that success and failure fit the same table. Each failing case
// also checks that no position is reported, as a parsed value no longer knows where its text lay.
template <class T>
std::string outcome(const char* input) {
  // parse throws on malformed text, so each input must be valid JSON even where T is meant to
  // refuse it.
  const auto value = nlohmann::json::parse(input);
  const auto result = json::from_value<T>(value);
  if (!result) {
    EXPECT_FALSE(result.error().has_position()) << input;
    return result.error().to_string();
  }
  return "ok";
}

// T appears in no parameter and has to be named at the call. The checks do not stop at a mismatch,
// so one run reports each failing case with its input.
template <class T>
void check(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(outcome<T>(c.input), c.expected) << c.input;
}

// Present keys are decoded in byte order, but missing ones are reported in the record's own order:
// {} names `vault` although `path` sorts first. Unknown keys are skipped whatever their value, and
// since names are case-sensitive, `Vault` is just an unknown key that leaves `vault` missing.
TEST(ArgumentRecords, KeyedForm) {
  check<PathArgs>({
      {R"({"vault": "v", "path": "a.md"})", "ok"},
      {R"({})", "missing field `vault`"},
      {R"({"vault": "v"})", "missing field `path`"},
      // `path` sorts before `vault`; a wrong value wins over a missing field.
      {R"({"vault": 1, "path": 2})", "invalid type: integer `2`, expected a string"},
      {R"({"vault": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"vault": "v", "path": "a.md", "colour": [1, 2]})", "ok"},
      {R"({"vault": null, "path": "a.md"})", "invalid type: null, expected a string"},
      {R"({"Vault": "v", "path": "a.md"})", "missing field `vault`"},
      {R"(null)", "invalid type: null, expected struct PathArgs"},
      {R"("x")", "invalid type: string \"x\", expected struct PathArgs"},
      {R"(true)", "invalid type: boolean `true`, expected struct PathArgs"},
      {R"(-3)", "invalid type: integer `-3`, expected struct PathArgs"},
  });
  // `parentRev` accepts null here, unlike `sinceRev` below.
  check<RenameArgs>({
      {R"({})", "missing field `vault`"},
      {R"({"vault": "v"})", "missing field `from`"},
      {R"({"vault": "v", "from": "a", "to": "b", "parentRev": null})", "ok"},
  });
  check<ChangesArgs>({
      {R"({"vault": "v"})", "missing field `sinceRev`"},
      {R"({"vault": "v", "sinceRev": null})", "invalid type: null, expected u64"},
      {R"({"vault": "v", "sinceRev": 0})", "ok"},
  });
  // `pins` takes a value of either kind shown, null included, yet the key itself is required: null
  // and absent are different cases.
  check<PinsArgs>({
      {R"({"pins": null})", "ok"},
      {R"({"pins": 7})", "ok"},
      {R"({})", "missing field `pins`"},
  });
}

// Elements fill the fields in the record's order, and a short array fails at the first required
// field it does not reach. For PostArgs, ["v", "c"] reports length 4: `text` and `refs` at indexes
// 2 and 3 take their defaults, and `clientId` at index 4 is the first that cannot. The message
// still names all 5 elements.
TEST(ArgumentRecords, ArrayForm) {
  check<PathArgs>({
      {R"(["v", "a.md"])", "ok"},
      {R"(["v"])", "invalid length 1, expected struct PathArgs with 2 elements"},
      {R"([])", "invalid length 0, expected struct PathArgs with 2 elements"},
      {R"(["v", "a.md", 3])", "invalid length 3, expected fewer elements in array"},
      // Element failures come before the length check.
      {R"([5, "a.md", 3])", "invalid type: integer `5`, expected a string"},
  });
  // Three of four elements are enough because the last field, `parentRev`, may be left out; with
  // two, the required `to` at index 2 is missing.
  check<RenameArgs>({
      {R"(["v", "a.md", "b.md"])", "ok"},
      {R"(["v", "a.md"])", "invalid length 2, expected struct RenameArgs with 4 elements"},
  });
  // The wording changes to the singular "element" for a record with one field.
  check<CheckArgs>({
      {R"(["a.md"])", "ok"},
      {R"([])", "invalid length 0, expected struct CheckArgs with 1 element"},
      {R"(["a.md", "b.md"])", "invalid length 2, expected fewer elements in array"},
  });
  // Only the first element is required. The next three positions accept null, so a later field can
  // be given without values for those before it.
  check<SearchArgs>({
      {R"(["x"])", "ok"},
      {R"(["x", null, null, null, 3])", "ok"},
      {R"([])", "invalid length 0, expected struct SearchArgs with 5 elements"},
  });
  // A required field after defaulted ones fails with its own position, not the length.
  check<PostArgs>({
      {R"(["v", "c", "t", [], "id"])", "ok"},
      {R"([])", "invalid length 0, expected struct PostArgs with 5 elements"},
      {R"(["v"])", "invalid length 1, expected struct PostArgs with 5 elements"},
      {R"(["v", "c"])", "invalid length 4, expected struct PostArgs with 5 elements"},
      {R"(["v", "c", "t"])", "invalid length 4, expected struct PostArgs with 5 elements"},
      {R"(["v", "c", "t", []])", "invalid length 4, expected struct PostArgs with 5 elements"},
  });
}

TEST(ArgumentRecords, ArrayFormFillsFieldsByPosition) {
  // The positions are vault, path, text, bytesBase64 and parentRev. The null at index 2 leaves
  // `text` empty without shifting the elements after it.
  const auto value = nlohmann::json::parse(R"(["v", "a.md", null, "aGk=", 0])");
  const auto args = json::from_value<WriteArgs>(value);
  // A fatal check, because the lines below dereference the result.
  ASSERT_TRUE(args) << args.error().message;
  EXPECT_EQ(args->text, std::nullopt);
  EXPECT_EQ(args->bytes_base64, "aGk=");
  EXPECT_EQ(args->parent_rev, 0u);

  const auto post = json::from_value<PostArgs>(nlohmann::json::parse(R"({
      "vault": "v", "conversation": "c", "clientId": "id"})"));
  // `text` and `refs` were left out of the object, so they must hold their defaults: an empty
  // string and an empty list.
  ASSERT_TRUE(post);
  EXPECT_EQ(post->text, "");
  EXPECT_TRUE(post->refs.empty());
}

TEST(ArgumentRecords, IntegerWords) {
  // A number of the right kind but out of range is an "invalid value"; another kind is an "invalid
  // type". The kind is settled by nlohmann's parser: 1.0 and 1e3 become doubles even though they
  // are whole, and so does 18446744073709551616, one above the 64-bit maximum, which is why it is
  // reported as floating point.
  check<WriteArgs>({
      {R"({"vault": "v", "path": "a.md", "parentRev": 18446744073709551615})", "ok"},
      {R"({"vault": "v", "path": "a.md", "parentRev": -1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"vault": "v", "path": "a.md", "parentRev": 2.5})",
       "invalid type: floating point `2.5`, expected u64"},
      {R"({"vault": "v", "path": "a.md", "parentRev": 1.0})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"vault": "v", "path": "a.md", "parentRev": 1e3})",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"({"vault": "v", "path": "a.md", "parentRev": "5"})",
       "invalid type: string \"5\", expected u64"},
      {R"({"vault": "v", "path": "a.md", "parentRev": 18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"vault": "v", "path": "a.md", "parentRev": -9223372036854775808})",
       "invalid value: integer `-9223372036854775808`, expected u64"},
      {R"({"vault": "v", "path": "a.md", "text": 5})",
       "invalid type: integer `5`, expected a string"},
  });
  // The message names the field's own type, here usize, so changing a field's type changes its
  // error text.
  check<TreeArgs>({
      {R"({"vault": "v", "depth": -1})", "invalid value: integer `-1`, expected usize"},
      {R"({"vault": "v", "depth": []})", "invalid type: sequence, expected usize"},
  });
  // Both sides of the 32-bit limit: 4294967295 is the largest u32, and one more fails by value,
  // not by type.
  check<ProfileRecord>({
      {R"({"id": "i", "n": 4294967295, "name": "n", "tag": "t", "phrase": "own"})", "ok"},
      {R"({"id": "i", "n": 4294967296, "name": "n", "tag": "t", "phrase": "own"})",
       "invalid value: integer `4294967296`, expected u32"},
  });
  // `apiPort` ends at 65535, and 443.0 is refused for its kind although it is whole. `apiHttps`
  // may be absent, as the first case shows, but not null.
  check<TunnelRecord>({
      {R"({"address": "a", "serverPublicKey": "k", "endpoint": "", "apiPort": 65535})", "ok"},
      {R"({"address": "a", "serverPublicKey": "k", "endpoint": "", "apiPort": 65536})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"address": "a", "serverPublicKey": "k", "endpoint": "", "apiPort": 443.0})",
       "invalid type: floating point `443.0`, expected u16"},
      {R"({"address": "a", "serverPublicKey": "k", "endpoint": "", "apiHttps": null})",
       "invalid type: null, expected a boolean"},
  });
}

TEST(ArgumentRecords, ListsAndValues) {
  // One bad element fails the whole list, and the message describes that element, not the list.
  check<SearchArgs>({
      {R"({})", "missing field `q`"},
      {R"({"q": null})", "invalid type: null, expected a string"},
      {R"({"q": "x", "vaults": "v"})", "invalid type: string \"v\", expected a sequence"},
      {R"({"q": "x", "vaults": ["a", 1]})", "invalid type: integer `1`, expected a string"},
      {R"({"q": "x", "vaults": ["a", null]})", "invalid type: null, expected a string"},
      {R"({"q": "x", "kind": "other"})", "ok"},
  });
  // The elements may be of mixed kinds, null included, but the container has to be an array: an
  // empty object is not taken as an empty list.
  check<SpacesArgs>({
      {R"({"spaces": []})", "ok"},
      {R"({"spaces": [1, "x", null, {}]})", "ok"},
      {R"({"spaces": {}})", "invalid type: map, expected a sequence"},
      {R"({"spaces": null})", "invalid type: null, expected a sequence"},
  });
  // A default covers only an absent key. An explicit null is decoded as a value and fails, where
  // leaving out `text` or `refs` succeeds.
  check<PostArgs>({
      {R"({"vault": "v", "conversation": "c", "clientId": "i", "text": null})",
       "invalid type: null, expected a string"},
      {R"({"vault": "v", "conversation": "c", "clientId": "i", "refs": null})",
       "invalid type: null, expected a sequence"},
  });
}

TEST(ArgumentRecords, EmptyTakesAnyObjectAndTheEmptyArray) {
  // With no fields to fill, object members are all skipped, while the first array element is
  // already one too many.
  check<Empty>({
      {R"({})", "ok"},
      {R"({"anything": [1, {"x": null}]})", "ok"},
      {R"([])", "ok"},
      {R"([1])", "invalid length 1, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct Empty"},
      {R"("")", "invalid type: string \"\", expected struct Empty"},
  });
}

TEST(ArgumentRecords, RepeatedKeyOfParsedTextKeepsTheLast) {
  // nlohmann's parser keeps the later of two equal keys, so the decoder sees a single `vault` and
  // has no duplicate to report.
  const auto value = nlohmann::json::parse(R"({"path": "a.md", "vault": "first", "vault": "second"})");
  const auto args = json::from_value<PathArgs>(value);
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (PathArgs{"second", "a.md"}));
}

TEST(ArgumentRecords, NestedRecordsAndEnumerations) {
  // Variant names match exactly, so `Auto` is unknown and the message lists the accepted names. No
  // field is required, which is why both {} and [] succeed.
  check<UpdatePrefs>({
      {R"({})", "ok"},
      {R"({"mode": "auto"})", "ok"},
      {R"({"mode": "Auto"})", "unknown variant `Auto`, expected one of `off`, `ask`, `auto`"},
      {R"({"mode": null})", "invalid type: null, expected string or map"},
      {R"([])", "ok"},
  });
  // A failure inside a nested record comes out with its own wording and no path to it: `serverId`
  // is missing from the element of `servers`, not from Prefs.
  check<Prefs>({
      {R"({"updates": 5})", "invalid type: integer `5`, expected struct UpdatePrefs"},
      {R"({"servers": [{"url": "u"}]})", "missing field `serverId`"},
      {R"({"servers": [["u", "0123456789ABCDEFGHJKMNPQRS", "n"]]})",
       "invalid length 3, expected struct ServerRecord with 7 elements"},
      // An array is the wrong type for a record declared object-only.
      {R"([])", "invalid type: sequence, expected struct Prefs"},
  });
  // An enumeration may also be an object with the variant as its key and null as its value:
  // {"off": null} reads the same as "off".
  const auto prefs = json::from_value<Prefs>(nlohmann::json::parse(R"({
      "updates": {"mode": {"off": null}, "channel": "testing"}, "syncPause": {}})"));
  ASSERT_TRUE(prefs) << prefs.error().message;
  EXPECT_EQ(prefs->updates.mode, UpdateMode::off);
  EXPECT_EQ(prefs->updates.channel, Channel::testing);
  // The empty object makes `sync_pause` present with nothing set inside, which differs from
  // leaving the key out.
  ASSERT_TRUE(prefs->sync_pause);
  EXPECT_EQ(prefs->sync_pause->until, std::nullopt);
}

TEST(ArgumentRecords, SelfNestingRecord) {
  // Object and array forms may be mixed between levels, and `children` may be left out at each of
  // them. Each child must still be a Folder in full, so {} fails for its name and null for its
  // type.
  check<Folder>({
      {R"({"name": "a", "children": [{"name": "b"}, ["c", [["d"]]]]})", "ok"},
      {R"({"name": "a", "children": [{"name": "b", "children": [{}]}]})", "missing field `name`"},
      {R"(["a", [null]])", "invalid type: null, expected struct Folder"},
  });
  // The outer array is folder "a", and its second element is the list of children. That list holds
  // ["c", [["d"]]], whose own list holds ["d"], a folder with a name and no children.
  const auto tree = json::from_value<Folder>(nlohmann::json::parse(R"(["a", [["c", [["d"]]]]])"));
  ASSERT_TRUE(tree);
  // at() throws if a level came out empty, where operator[] would read past the end.
  EXPECT_EQ(tree->children.at(0).children.at(0).name, "d");
}

}  // namespace
