// A settings-file-like record on the text road: defaults for absent keys, strict present
// keys, unknown top-level keys kept, nested records in both forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json/tests/samples.h"

namespace {

using namespace samples;

// Gives the full error text, position included, so a case using it fixes both the message and
// where reading stopped.
std::string outcome(std::string_view text) {
  const auto result = json::from_text<Prefs>(text);
  return result ? "ok" : result.error().to_string();
}

// Without the position, for cases whose message is what matters.
std::string message(std::string_view text) {
  const auto result = json::from_text<Prefs>(text);
  return result ? "ok" : result.error().message;
}

// Every key is absent here, including the one for the nested `updates` record, which must still
// arrive with its own defaults filled in.
TEST(SettingsLike, EmptyObjectGivesTheDefaults) {
  const auto prefs = json::from_text<Prefs>("{}");
  ASSERT_TRUE(prefs);
  EXPECT_FALSE(prefs->onboarded);
  EXPECT_EQ(prefs->theme, "dark");
  EXPECT_EQ(prefs->font_size, 16u);
  EXPECT_EQ(prefs->device_name, std::nullopt);
  EXPECT_EQ(prefs->updates.mode, UpdateMode::ask);
  EXPECT_EQ(prefs->updates.channel, Channel::stable);
  EXPECT_TRUE(prefs->servers.empty());
  EXPECT_TRUE(prefs->extra.empty());
}

TEST(SettingsLike, TopLevelMustBeAnObject) {
  EXPECT_EQ(outcome("  \n "), "EOF while parsing a value at line 2 column 1");
  // A wrong container is reported at its opening bracket, while a wrong scalar is reported at its
  // last character: `"x"` takes three characters and gives column 3, `null` gives column 4.
  EXPECT_EQ(outcome("[]"), "invalid type: sequence, expected struct Prefs at line 1 column 1");
  EXPECT_EQ(outcome("\"x\""), "invalid type: string \"x\", expected struct Prefs at line 1 column 3");
  EXPECT_EQ(outcome("null"), "invalid type: null, expected struct Prefs at line 1 column 4");
  EXPECT_EQ(outcome("\xEF\xBB\xBF{}"), "expected value at line 1 column 1");
  // Whitespace after the value is allowed, however many lines it takes. In the next case the `x`
  // follows one space on the second line, hence column 2.
  EXPECT_EQ(outcome("{}\n  \n"), "ok");
  EXPECT_EQ(outcome("{}\n x"), "trailing characters at line 2 column 2");
}

TEST(SettingsLike, PresentKeysAreStrict) {
  // Null passes only for the optional `deviceName` and `syncPause`. 4294967295 is the largest u32,
  // and one more is an invalid value. 18446744073709551616 is 2^64, too big for any 64-bit
  // integer, so it arrives as floating point and is an invalid type instead. A repeated key is
  // refused even when the first was null, so having seen a key is not the same as having a value
  // for it.
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"({"theme": null})", "invalid type: null, expected a string"},
      {R"({"onboarded": null})", "invalid type: null, expected a boolean"},
      {R"({"servers": null})", "invalid type: null, expected a sequence"},
      {R"({"updates": null})", "invalid type: null, expected struct UpdatePrefs"},
      {R"({"fontSize": null})", "invalid type: null, expected u32"},
      {R"({"appTunnels": null})", "invalid type: null, expected a map"},
      {R"({"deviceName": null, "syncPause": null})", "ok"},
      {R"({"fontSize": 16.0})", "invalid type: floating point `16.0`, expected u32"},
      {R"({"fontSize": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"fontSize": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"fontSize": 18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u32"},
      {R"({"fontSize": 4294967295})", "ok"},
      {R"({"theme": "a", "theme": "a"})", "duplicate field `theme`"},
      {R"({"deviceName": null, "deviceName": "x"})", "duplicate field `deviceName`"},
      {R"({"syncPause": null, "syncPause": null})", "duplicate field `syncPause`"},
      {R"({"updates": {"mode": "auto", "mode": "auto"}})", "duplicate field `mode`"},
      {R"({"updates": {"mode": "Auto"}})",
       "unknown variant `Auto`, expected one of `off`, `ask`, `auto`"},
      {R"({"syncPause": {}})", "ok"},
      {R"({"syncPause": []})", "ok"},
      {R"({"syncPause": [null, 1]})", "trailing characters"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the input is printed to show which
  // row it was.
  for (const auto& c : cases) EXPECT_EQ(message(c.input), c.expected) << c.input;
}

TEST(SettingsLike, NestedRecords) {
  // A nested record may also be an array, with its elements taken in field order. The length in an
  // error is the index of the first required element that is missing, not the number given:
  // `["i"]` reports 2, because the second element may be absent and the third may not. For
  // objects, the missing field named is the first in field order, so `{"name": "n"}` reports
  // `url`. A server id has 26 characters; 25 fail on length, and a letter O in place of the zero
  // fails on the character.
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"({"servers": [{"url": "u", "serverId": "0123456789ABCDEFGHJKMNPQRS", "name": "n",
          "username": "x", "other": [{"a": 1}]}]})", "ok"},
      {R"({"servers": [{"url": "u", "serverId": "0123456789ABCDEFGHJKMNPQRS", "name": "n"}]})",
       "missing field `username`"},
      {R"({"servers": [{"name": "n"}]})", "missing field `url`"},
      {R"({"servers": [["u", "0123456789ABCDEFGHJKMNPQRS", "n", "x", null]]})", "ok"},
      {R"({"servers": [["u", "0123456789ABCDEFGHJKMNPQRS", "n"]]})",
       "invalid length 3, expected struct ServerRecord with 7 elements"},
      {R"({"servers": [["u", "0123456789ABCDEFGHJKMNPQR", "n", "x"]]})", "invalid length"},
      {R"({"servers": [["u", "O123456789ABCDEFGHJKMNPQRS", "n", "x"]]})", "invalid character"},
      {R"({"profiles": [["i", null, "n", "t", "main"]]})", "ok"},
      {R"({"profiles": [["i"]]})",
       "invalid length 2, expected struct ProfileRecord with 5 elements"},
      {R"({"profiles": [["i", null, "n", "t", "main", 1]]})", "trailing characters"},
      {R"({"profiles": [["i", null, "n", "t", "main",]]})", "trailing comma"},
      {R"({"profiles": [{"id": "i", "name": "n", "tag": "t", "phrase": null}]})",
       "expected value"},
      {R"({"profiles": [{"id": "i", "name": "n", "tag": "t", "phrase": "Main"}]})",
       "unknown variant `Main`, expected `main` or `own`"},
      {R"({"profiles": [{"id": "i", "name": "n", "phrase": "own"}]})", "missing field `tag`"},
      {R"({"profiles": [{"id": "i", "phrase": "own"}]})", "missing field `name`"},
      {R"({"appTunnels": {"u": ["a", "k", ""]}})", "ok"},
      {R"({"appTunnels": {"u": ["a", "k"]}})",
       "invalid length 2, expected struct TunnelRecord with 7 elements"},
      {R"({"appTunnels": {"u": ["a", "k", "", null, null, null, false, 1]}})",
       "trailing characters"},
      {R"({"appTunnels": {"u": {"address": "a", "serverPublicKey": "k", "endpoint": "e",
          "rendezvous": null, "rendezvous": "r"}}})", "duplicate field `rendezvous`"},
      {R"({"appTunnels": {"u": 1}})", "invalid type: integer `1`, expected struct TunnelRecord"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.input), c.expected) << c.input;
}

TEST(SettingsLike, ValuesLandInTheirFields) {
  // The phrase is given here as an object with the variant's name as its key, where other cases
  // use a plain string. `appTunnels` repeats the key `b`, which a map allows although a record
  // refuses repeated fields.
  const auto prefs = json::from_text<Prefs>(R"({
    "theme": "light",
    "deviceName": "desk",
    "profiles": [{"id": "i", "n": 0, "name": "n", "tag": "t", "phrase": {"own": null}}],
    "appTunnels": {"b": ["a", "k", ""], "a": ["a2", "k2", "e"], "b": ["a3", "k3", ""]},
    "updates": {"mode": "auto"}
  })");
  ASSERT_TRUE(prefs) << prefs.error().to_string();
  EXPECT_EQ(prefs->theme, "light");
  EXPECT_EQ(prefs->device_name, "desk");
  ASSERT_EQ(prefs->profiles.size(), 1u);
  EXPECT_EQ(prefs->profiles[0].n, 0u);
  EXPECT_EQ(prefs->profiles[0].phrase, PhraseKind::own);
  // Three entries were written but two remain, as both `b` entries share one slot.
  ASSERT_EQ(prefs->app_tunnels.size(), 2u);
  EXPECT_EQ(prefs->app_tunnels.at("b").address, "a3");  // a repeated map key keeps the later
  EXPECT_EQ(prefs->app_tunnels.at("a").endpoint, "e");
  // The array for this tunnel has three elements and ends before this field, so the default
  // stands.
  EXPECT_FALSE(prefs->app_tunnels.at("a").api_https);
  // The text form is `auto`, while the enumerator is called `automatic`, `auto` being a C++
  // keyword.
  EXPECT_EQ(prefs->updates.mode, UpdateMode::automatic);
  // Defaults apply key by key: giving `mode` alone does not disturb `channel`.
  EXPECT_EQ(prefs->updates.channel, Channel::stable);
}

TEST(SettingsLike, UnknownTopLevelKeysAreKeptWhole) {
  // `alpha` appears twice without an error, because unknown keys do not get the duplicate check
  // that fields have. `servers` is a known field, so it must not turn up in `extra`.
  const auto prefs = json::from_text<Prefs>(
      R"({"zeta": {"b": [1, {"d": 2}], "a": null}, "alpha": 1.5, "servers": [], "alpha": 2})");
  ASSERT_TRUE(prefs);
  ASSERT_EQ(prefs->extra.size(), 2u);
  // `extra` is ordered by key, not by place in the text, where `zeta` came first.
  EXPECT_EQ(prefs->extra.begin()->first, "alpha");
  // The later value replaced 1.5.
  EXPECT_EQ(prefs->extra.at("alpha"), 2);
  EXPECT_EQ(prefs->extra.at("zeta").dump(), R"({"a":null,"b":[1,{"d":2}]})");
  // Unknown keys inside nested records are dropped, not kept.
  const auto nested = json::from_text<Prefs>(R"({"updates": {"x": 1}})");
  ASSERT_TRUE(nested);
  EXPECT_TRUE(nested->extra.empty());
}

TEST(SettingsLike, MapKeysCanBeChecked) {
  // The first argument turns key text into a key and may refuse it; the second decodes each value.
  // The lambda makes a `std::string` because the key arrives as a view.
  const auto decoder = json::map_of(
      [](std::string_view key) { return parse_id(std::string(key)); }, json::as_bool);
  // The key has 25 characters, one too few. The brace is column 1, the opening quote column 2, the
  // key columns 3 to 27 and the closing quote column 28, so the failure is placed at the end of
  // the key, before the value is read.
  EXPECT_EQ(json::from_text(R"({"0123456789ABCDEFGHJKMNPQR": true})", decoder).error().to_string(),
            "invalid length at line 1 column 28");
  const auto ok = json::from_text(R"({"0123456789ABCDEFGHJKMNPQRS": true})", decoder);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 1u);
}

}  // namespace
