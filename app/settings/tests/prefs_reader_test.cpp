// Reading prefs.json: defaults for absent keys, strict present keys, unknown top-level keys
// kept, the nested records' refusals, positions and the depth limit.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/settings/prefs.h"

namespace nimbrel::app {
namespace {

using namespace std::chrono_literals;

// One input and the text it should give. Tests that compare through outcome put the position in
// expected as well.
struct Case {
  std::string input;
  std::string expected;  // "ok", or the error's message without its position
};

// The bare reason, for cases where the position would only add noise. outcome below gives the full
// message with line and column.
std::string message(std::string_view text) {
  const auto prefs = Prefs::deserialize(text);
  return prefs ? "ok" : prefs.error().reason;
}

std::string outcome(std::string_view text) {
  const auto prefs = Prefs::deserialize(text);
  return prefs ? "ok" : prefs.error().message();
}

// For input that must be accepted. A refusal fails the test but still returns the default record,
// so the checks after the call run on valid data. The error is only touched when the expectation
// fails, as gtest evaluates the streamed text just then.
Prefs read(std::string_view text) {
  auto prefs = Prefs::deserialize(text);
  EXPECT_TRUE(prefs) << prefs.error().message();
  return prefs ? *prefs : Prefs{};
}

// The input is printed with a failure, since all cases of a table share one source line here.
void expect_messages(std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(message(c.input), c.expected) << c.input;
}

constexpr std::string_view id_a = "01HZY3B8N3M4T5V6W7X8Y9Z0AB";

TEST(PrefsReader, EmptyObjectIsTheDefaultRecord) {
  const Prefs prefs = read(" {\n} \n");
  // White space before, inside and after the object is accepted.
  EXPECT_EQ(prefs, Prefs{});
  EXPECT_EQ(prefs.theme, "dark");
  EXPECT_EQ(prefs.layout, "three-pane");
  EXPECT_EQ(prefs.language, "en");
  EXPECT_EQ(prefs.font_size, 16u);
  EXPECT_FALSE(prefs.onboarded || prefs.close_notice_shown || prefs.autostart_defaulted);
  EXPECT_TRUE(prefs.free_busy);
  // The default asks before updating and follows the stable channel; free_busy above is the one
  // flag that starts out on.
  EXPECT_EQ(prefs.updates.mode, UpdateMode::ask);
  EXPECT_EQ(prefs.updates.channel, Channel::stable);
  EXPECT_EQ(prefs.update_state, UpdateState{});
  EXPECT_FALSE(prefs.device_name || prefs.sync_pause);
}

TEST(PrefsReader, TopLevelIsOneObjectAndNothingElse) {
  // Lines and columns count from 1, and the column names the last character taken: 3 for the
  // closing quote of "x", 4 for the end of null. A line from which nothing was taken yet gives
  // column 0, as for the empty input. Content after the closing brace is refused even when it is a
  // second valid object.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t", "EOF while parsing a value at line 2 column 1"},
      {"[]", "invalid type: sequence, expected struct Prefs at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected struct Prefs at line 1 column 3"},
      {"null", "invalid type: null, expected struct Prefs at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{}\n x", "trailing characters at line 2 column 2"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {R"({"theme" 1})", "expected `:` at line 1 column 10"},
      {"{\"theme\": \"dark\"", "EOF while parsing an object at line 1 column 16"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(PrefsReader, TopLevelKeysRefuseNullAndWrongKinds) {
  // Absent and null are different things here. Only the optional keys deviceName and syncPause
  // take null as "not set"; the other keys may be left out, but when present they need a value of
  // their own kind. Numbers, strings and booleans are not converted into each other, so "true" is
  // no boolean.
  expect_messages({
      {R"({"deviceName": null, "syncPause": null})", "ok"},
      {R"({"onboarded": null})", "invalid type: null, expected a boolean"},
      {R"({"theme": null})", "invalid type: null, expected a string"},
      {R"({"fontSize": null})", "invalid type: null, expected u32"},
      {R"({"layout": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"language": false})", "invalid type: boolean `false`, expected a string"},
      {R"({"deviceName": 7})", "invalid type: integer `7`, expected a string"},
      {R"({"servers": null})", "invalid type: null, expected a sequence"},
      {R"({"providers": {}})", "invalid type: map, expected a sequence"},
      {R"({"vaultPrefs": null})", "invalid type: null, expected a map"},
      {R"({"freeBusy": null})", "invalid type: null, expected a boolean"},
      {R"({"appTunnels": null})", "invalid type: null, expected a map"},
      {R"({"profiles": null})", "invalid type: null, expected a sequence"},
      {R"({"accountLists": []})", "invalid type: sequence, expected a map"},
      {R"({"syncPause": true})", "invalid type: boolean `true`, expected struct SyncPause"},
      {R"({"closeNoticeShown": null})", "invalid type: null, expected a boolean"},
      {R"({"autostartDefaulted": "true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"updates": null})", "invalid type: null, expected struct UpdatePrefs"},
      {R"({"updateState": null})", "invalid type: null, expected struct UpdateState"},
  });
}

// The written form decides, not the value: 16.0 and 1e1 are floating point and refused although
// both are whole numbers. 4294967296 is one above the 32-bit range and reported as an integer,
// while 18446744073709551616, one above the 64-bit range, is no longer held as an integer and is
// reported as floating point.
TEST(PrefsReader, FontSizeIsAnUnsigned32BitInteger) {
  expect_messages({
      {R"({"fontSize": 4294967295})", "ok"},
      {R"({"fontSize": 0})", "ok"},
      {R"({"fontSize": 16.0})", "invalid type: floating point `16.0`, expected u32"},
      {R"({"fontSize": 1e1})", "invalid type: floating point `10.0`, expected u32"},
      {R"({"fontSize": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"fontSize": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"fontSize": 18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u32"},
  });
  EXPECT_EQ(read(R"({"fontSize": 4294967295})").font_size, 4294967295u);
}

TEST(PrefsReader, KnownKeyTwiceIsRefusedWithItsPosition) {
  // Equal values do not excuse the repeat, and a first null counts as seen. The column is that of
  // the second key's closing quote, so the refusal comes before its value is read: in the first
  // case two spaces and the seven characters of "theme" with its quotes make column 9.
  const Case cases[] = {
      {"{\"theme\": \"a\",\n  \"theme\": \"a\"}", "duplicate field `theme` at line 2 column 9"},
      {R"({"deviceName": null, "deviceName": "x"})",
       "duplicate field `deviceName` at line 1 column 33"},
      {R"({"syncPause": null, "syncPause": null})",
       "duplicate field `syncPause` at line 1 column 31"},
      {R"({"updates": {"mode": "auto", "mode": "auto"}})",
       "duplicate field `mode` at line 1 column 35"},
      // Repeated unknown keys and repeated map keys are no error.
      {R"({"x": 1, "x": 2, "appTunnels": {}, "accountLists": {"a": {}, "a": {}}})", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(PrefsReader, ErrorsDeepInTheFileCarryTheirLineAndColumn) {
  const std::string text =
      "{\n"
      "  \"servers\": [\n"
      "    {\n"
      "      \"url\": \"https://a\",\n"
      "      \"serverId\": \"01HZY3B8N3M4T5V6W7X8Y9Z0AO\",\n"
      "      \"name\": \"a\",\n"
      "      \"username\": \"u\"\n"
      "    }\n"
      "  ]\n"
      "}";
  // The identifier ends in the letter O, which its alphabet lacks. The error points at the end of
  // the string: six spaces, the key, the colon and a space fill 18 columns, then the opening quote
  // is 19, the 26 characters run to 45 and the closing quote is 46.
  EXPECT_EQ(outcome(text), "invalid character at line 5 column 46");
  EXPECT_EQ(outcome("{\n  \"servers\": [\n    {\"url\": \"u\"}\n  ]\n}"),
            "missing field `serverId` at line 3 column 16");
}

// Extra keys must survive a read so that they can be written again. Matching is exact in case, so
// "Theme" is an unknown key and does not touch theme.
TEST(PrefsReader, UnknownTopLevelKeysAreKeptWhole) {
  const Prefs prefs = read(R"({
    "zeta": {"b": [1, {"d": 2.5}], "a": null},
    "alpha": 1,
    "theme": "light",
    "alpha": "last",
    "Theme": "not the theme"
  })");
  EXPECT_EQ(prefs.theme, "light");
  // Three and not four: the repeated "alpha" takes one entry, with the last value.
  ASSERT_EQ(prefs.extra.size(), 3u);
  auto entry = prefs.extra.begin();
  EXPECT_EQ(entry->first, "Theme");  // byte order: capitals first
  EXPECT_EQ((++entry)->first, "alpha");
  EXPECT_EQ(entry->second, "last");
  // Object members come out sorted at each depth, here "a" before "b" although the file had them
  // the other way round; array order is kept.
  EXPECT_EQ(prefs.extra.at("zeta").dump(), R"({"a":null,"b":[1,{"d":2.5}]})");
  // Unknown keys of nested records are dropped instead.
  EXPECT_TRUE(read(R"({"updates": {"x": 1}, "syncPause": {"y": 2}})").extra.empty());
}

// A record may be written as an object or as an array of its members in a fixed order. In the
// array form optional members at the end may be left out, a required one may not, and one element
// beyond the last member is refused as trailing characters.
TEST(PrefsReader, ServerRecords) {
  // An identifier has 26 characters of 5 bits, 130 bits in all, so the first may be at most 7: 7
  // followed by 25 Z is the highest value accepted, and 8 in front is out of range. Length is
  // checked as well as the alphabet, which has no O or U. The fifth array element is an identifier
  // too, hence "invalid length" for "short".
  expect_messages({
      {R"({"servers": [{"url": "u", "serverId": "01HZY3B8N3M4T5V6W7X8Y9Z0AB", "name": "n",
          "username": "x", "other": [{"a": 1}]}]})", "ok"},
      {R"({"servers": [{"url": "u", "serverId": "01HZY3B8N3M4T5V6W7X8Y9Z0AB", "name": "n"}]})",
       "missing field `username`"},
      {R"({"servers": [{"serverId": "01HZY3B8N3M4T5V6W7X8Y9Z0AB", "name": "n"}]})",
       "missing field `url`"},
      {R"({"servers": [["u", "01HZY3B8N3M4T5V6W7X8Y9Z0AB", "n", "x", null]]})", "ok"},
      {R"({"servers": [["u", "01HZY3B8N3M4T5V6W7X8Y9Z0AB", "n"]]})",
       "invalid length 3, expected struct ServerRecord with 7 elements"},
      {R"({"servers": [["u", "01HZY3B8N3M4T5V6W7X8Y9Z0AB", "n", "x", null, null, null, 1]]})",
       "trailing characters"},
      {R"({"servers": [1]})", "invalid type: integer `1`, expected struct ServerRecord"},
      {R"({"servers": [{"url": null}]})", "invalid type: null, expected a string"},
      {R"({"servers": [{"url": "u", "url": "u"}]})", "duplicate field `url`"},
      // Identifiers: 26 characters of the alphabet, either case, at most 128 bits.
      {R"({"servers": [["u", "", "n", "x"]]})", "invalid length"},
      {R"({"servers": [["u", "01HZY3B8N3M4T5V6W7X8Y9Z0A", "n", "x"]]})", "invalid length"},
      {R"({"servers": [["u", "01HZY3B8N3M4T5V6W7X8Y9Z0ABC", "n", "x"]]})", "invalid length"},
      {R"({"servers": [["u", "01HZY3B8N3M4T5V6W7X8Y9Z0AO", "n", "x"]]})", "invalid character"},
      {R"({"servers": [["u", "01HZY3B8N3M4T5V6W7X8Y9Z0AU", "n", "x"]]})", "invalid character"},
      {R"({"servers": [["u", "7ZZZZZZZZZZZZZZZZZZZZZZZZZ", "n", "x"]]})", "ok"},
      {R"({"servers": [["u", "8ZZZZZZZZZZZZZZZZZZZZZZZZZ", "n", "x"]]})", "out of range"},
      {R"({"servers": [["u", 7, "n", "x"]]})", "invalid type: integer `7`, expected a string"},
      {R"({"servers": [["u", "01HZY3B8N3M4T5V6W7X8Y9Z0AB", "n", "x", "short"]]})",
       "invalid length"},
  });
  // The same server is given in both forms and both letter cases, and its URL comes twice, to show
  // that the reader neither merges nor drops entries.
  const Prefs prefs = read(R"({"servers": [
      {"url": "https://a/", "serverId": "01hzy3b8n3m4t5v6w7x8y9z0ab", "name": "A", "username": "u"},
      ["https://b", "01HZY3B8N3M4T5V6W7X8Y9Z0AB", "B", "v", "01HZY3B8N3M4T5V6W7X8Y9Z0AC"],
      {"url": "https://a/", "serverId": "01HZY3B8N3M4T5V6W7X8Y9Z0AB", "name": "A", "username": "u",
       "deviceId": null, "tag": "t1", "profile": null}]})");
  ASSERT_EQ(prefs.servers.size(), 3u);  // file order, repeats kept
  const auto& first = prefs.servers[0];
  EXPECT_EQ(first.url, "https://a/");
  // Read from lower case, printed in upper case.
  EXPECT_EQ(first.server_id.to_string(), id_a);
  EXPECT_FALSE(first.device_id || first.tag || first.profile);
  EXPECT_EQ(prefs.servers[1].device_id->to_string(), "01HZY3B8N3M4T5V6W7X8Y9Z0AC");
  // The array stopped after its fifth element, so the last two members are absent.
  EXPECT_FALSE(prefs.servers[1].tag || prefs.servers[1].profile);
  // Equal although one was spelled in lower case: identifiers compare by value, not by text.
  EXPECT_EQ(prefs.servers[2].server_id, first.server_id);
  EXPECT_EQ(prefs.servers[2].tag, "t1");
}

TEST(PrefsReader, VaultPrefs) {
  // The keys are identifiers and follow the same rules as a serverId value, so a bad key refuses
  // the whole file. A vault's entry may be empty but not null, and the record has two members, so
  // a third array element is too many.
  expect_messages({
      {R"({"vaultPrefs": {}})", "ok"},
      {R"({"vaultPrefs": {"vault-one": {}}})", "invalid length"},
      {R"({"vaultPrefs": {"01HZY3B8N3M4T5V6W7X8Y9Z0AI": {}}})", "invalid character"},
      {R"({"vaultPrefs": {"01HZY3B8N3M4T5V6W7X8Y9Z0AB": null}})",
       "invalid type: null, expected struct VaultPrefs"},
      {R"({"vaultPrefs": {"01HZY3B8N3M4T5V6W7X8Y9Z0AB": {"allowDevice": null}}})",
       "invalid type: null, expected a boolean"},
      {R"({"vaultPrefs": {"01HZY3B8N3M4T5V6W7X8Y9Z0AB": [true, false, true]}})",
       "trailing characters"},
  });
  // Four keys for three vaults, in mixed order and both forms. The first array element is
  // allowMyServer; what is left out takes its default.
  const Prefs prefs = read(R"({"vaultPrefs": {
      "01HZY3B8N3M4T5V6W7X8Y9Z0AC": {"allowMyServer": true, "x": 1},
      "01HZY3B8N3M4T5V6W7X8Y9Z0AB": {},
      "01hzy3b8n3m4t5v6w7x8y9z0ac": [true],
      "01HZY3B8N3M4T5V6W7X8Y9Z0AD": []}})");
  ASSERT_EQ(prefs.vault_prefs.size(), 3u);
  // The map is ordered by identifier, so AB comes first although the file began with AC.
  auto entry = prefs.vault_prefs.begin();
  EXPECT_EQ(entry->first.to_string(), "01HZY3B8N3M4T5V6W7X8Y9Z0AB");
  // The defaults of an empty entry: allowMyServer is off, allowDevice is on.
  EXPECT_EQ(entry->second, (VaultPrefs{false, true}));
  ++entry;  // the lower-case spelling of AC is the same vault and replaced the first one
  EXPECT_EQ(entry->first.to_string(), "01HZY3B8N3M4T5V6W7X8Y9Z0AC");
  EXPECT_EQ(entry->second, (VaultPrefs{true, true}));
  // An empty array means the same as an empty object.
  EXPECT_EQ((++entry)->second, (VaultPrefs{false, true}));
}

TEST(PrefsReader, DeviceProviders) {
  // hasKey and options may be absent but not null, while headers may be either. For a short array
  // the reported length is the place of the first required member that is lacking: ["p", "chat",
  // "x"] has three elements, the optional fourth counts as absent, and the required fifth is
  // missed after four, so both short arrays say 4.
  expect_messages({
      {R"({"providers": [{"id": "p", "adapter": "openai"}]})", "missing field `kind`"},
      {R"({"providers": [{"id": "p", "kind": "chat", "adapter": "x", "defaultModel": "m",
          "hasKey": null}]})", "invalid type: null, expected a boolean"},
      {R"({"providers": [{"id": "p", "kind": "chat", "adapter": "x", "defaultModel": "m",
          "hasKey": "true"}]})", "invalid type: string \"true\", expected a boolean"},
      {R"({"providers": [{"id": "p", "kind": "chat", "adapter": "x", "defaultModel": "m",
          "options": null}]})", "invalid type: null, expected a map"},
      {R"({"providers": [{"id": "p", "kind": "chat", "adapter": "x", "defaultModel": "m",
          "headers": {"a": 1}}]})", "invalid type: integer `1`, expected a string"},
      {R"({"providers": [{"id": "p", "kind": "chat", "adapter": "x", "defaultModel": "m",
          "headers": []}]})", "invalid type: sequence, expected a map"},
      {R"({"providers": [["p", "chat", "x", null, "m"]]})", "ok"},
      {R"({"providers": [["p", "chat", "x"]]})",
       "invalid length 4, expected struct DeviceProvider with 8 elements"},
      {R"({"providers": [["p", "chat", "x", null]]})",
       "invalid length 4, expected struct DeviceProvider with 8 elements"},
      {R"({"providers": ["p"]})", "invalid type: string \"p\", expected struct DeviceProvider"},
  });
  // The four providers differ in what they leave out: everything optional, nothing, headers as
  // null with empty options, and headers as an empty object.
  const Prefs prefs = read(R"({"providers": [
      {"id": "p", "kind": "chat", "adapter": "anthropic", "defaultModel": "m"},
      {"id": "q", "kind": "embedding", "adapter": "someday", "defaultModel": "m", "baseUrl": null,
       "hasKey": true, "headers": {"X-B": "1", "X-A": "2", "X-B": "3"},
       "options": {"b": 1, "a": [1, {"z": 0, "y": 1}]}},
      {"id": "r", "kind": "chat", "adapter": "openai", "defaultModel": "m", "headers": null,
       "options": {}},
      {"id": "s", "kind": "chat", "adapter": "openai", "defaultModel": "m", "headers": {}}]})");
  ASSERT_EQ(prefs.providers.size(), 4u);
  const auto& bare = prefs.providers[0];
  EXPECT_FALSE(bare.base_url || bare.has_key || bare.headers);
  EXPECT_TRUE(bare.options.empty());
  const auto& full = prefs.providers[1];
  // The adapter is kept as free text, so a name this program does not know does not make the file
  // unreadable.
  EXPECT_EQ(full.adapter, "someday");  // only building its endpoint refuses it
  EXPECT_TRUE(full.has_key);
  // "X-B" was given twice and the last value, 3, stands. Repeated map keys are no error, unlike
  // repeated record members.
  EXPECT_EQ(full.headers, (std::map<std::string, std::string>{{"X-A", "2"}, {"X-B", "3"}}));
  EXPECT_EQ(full.options.begin()->first, "a");
  // Option values are free JSON and kept with their nesting; object members inside them are sorted
  // too.
  EXPECT_EQ(full.options.at("a").dump(), R"([1,{"y":1,"z":0}])");
  // A null means no headers were given. The empty object in the next entry is a present but empty
  // map, and the two must stay apart.
  EXPECT_FALSE(prefs.providers[2].headers);
  EXPECT_EQ(prefs.providers[3].headers, (std::map<std::string, std::string>{}));
}

TEST(PrefsReader, ProfileRecords) {
  // The four required members without the braces, so that each case can add its own n or close the
  // object as it is.
  const std::string ok = R"("id": "i", "name": "n", "tag": "t", "phrase": "own")";
  // phrase takes the exact lower-case names, as a string or as an object with the name as its only
  // key and null as its value; {"own": 1} fails on that value. When several members are missing,
  // the first in record order is named: without name and tag the message is about name. ["i"]
  // reports length 2 because the optional second member is passed over before name is missed.
  expect_messages({
      {R"({"profiles": []})", "ok"},
      {R"({"profiles": [{)" + ok + R"(, "n": 4294967295}]})", "ok"},
      {R"({"profiles": [{)" + ok + R"(, "n": 4294967296}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"profiles": [{)" + ok + R"(, "n": -1}]})", "invalid value: integer `-1`, expected u32"},
      {R"({"profiles": [{)" + ok + R"(, "n": 1.0}]})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"profiles": [{"id": "i", "name": "n", "tag": "t", "phrase": "Main"}]})",
       "unknown variant `Main`, expected `main` or `own`"},
      {R"({"profiles": [{"id": "i", "name": "n", "tag": "t", "phrase": null}]})",
       "expected value"},
      {R"({"profiles": [{"id": "i", "name": "n", "tag": "t", "phrase": {"own": 1}}]})",
       "invalid type: integer `1`, expected unit"},
      {R"({"profiles": [{"id": "i", "name": "n", "phrase": "own"}]})", "missing field `tag`"},
      {R"({"profiles": [{"id": "i", "phrase": "own"}]})", "missing field `name`"},
      {R"({"profiles": [{"id": "i", "name": "n", "name": "n", "tag": "t", "phrase": "own"}]})",
       "duplicate field `name`"},
      {R"({"profiles": [["i"]]})",
       "invalid length 2, expected struct ProfileRecord with 5 elements"},
      {R"({"profiles": [[]]})",
       "invalid length 0, expected struct ProfileRecord with 5 elements"},
      {R"({"profiles": [["i", null, "n", "t", "main", 1]]})", "trailing characters"},
      {R"({"profiles": [["i", null, "n", "t", "main",]]})", "trailing comma"},
      {R"({"profiles": [{)" + ok + R"(}, 5]})",
       "invalid type: integer `5`, expected struct ProfileRecord"},
  });
  // All three spellings together. In the array the second place belongs to n, so it needs a null
  // there when n is not set but later members follow.
  const Prefs prefs = read(R"({"profiles": [
      {"id": "a", "name": "A", "tag": "ta", "phrase": {"own": null}, "extra": [1]},
      ["b", null, "B", "tb", "main"],
      {"id": "c", "n": 0, "name": "C", "tag": "tc", "phrase": "main"}]})");
  ASSERT_EQ(prefs.profiles.size(), 3u);
  // {"own": null} reads as the plain string "own" does, and the unknown member "extra" is dropped.
  EXPECT_EQ(prefs.profiles[0], (ProfileRecord{"a", std::nullopt, "A", "ta", PhraseKind::own}));
  EXPECT_EQ(prefs.profiles[1], (ProfileRecord{"b", std::nullopt, "B", "tb", PhraseKind::main}));
  // Zero is a value of its own and not the same as an absent n.
  EXPECT_EQ(prefs.profiles[2].n, 0u);
}

TEST(PrefsReader, TunnelRecords) {
  // Opens a tunnel that already has its three required members and closes it after the given text,
  // so each argument has to start with a comma and leave the braces alone.
  const auto tunnel = [](std::string members) {
    return R"({"appTunnels": {"https://a": {"address": "10.0.0.2", "serverPublicKey": "k",
        "endpoint": "e")" + members + "}}}";
  };
  // A port covers the whole 16-bit range, 0 included; 65536 is the first value refused. A null
  // rendezvous counts as given, so a second one is a duplicate, and the repeated address is
  // reported as such before its wrong kind is noticed. An empty endpoint is accepted, but a null
  // or missing one is not.
  expect_messages({
      {tunnel(R"(, "apiPort": 0)"), "ok"},
      {tunnel(R"(, "apiPort": 65535)"), "ok"},
      {tunnel(R"(, "apiPort": 65536)"), "invalid value: integer `65536`, expected u16"},
      {tunnel(R"(, "apiPort": -1)"), "invalid value: integer `-1`, expected u16"},
      {tunnel(R"(, "apiPort": 443.0)"), "invalid type: floating point `443.0`, expected u16"},
      {tunnel(R"(, "apiPort": "443")"), "invalid type: string \"443\", expected u16"},
      {tunnel(R"(, "apiHttps": null)"), "invalid type: null, expected a boolean"},
      {tunnel(R"(, "address": 1)"), "duplicate field `address`"},
      {tunnel(R"(, "rendezvous": null, "rendezvous": "r")"), "duplicate field `rendezvous`"},
      {tunnel(R"(, "other": [{"deep": [1]}])"), "ok"},
      {R"({"appTunnels": {"u": {"address": 1}}})", "invalid type: integer `1`, expected a string"},
      {R"({"appTunnels": {"u": {"address": "a", "serverPublicKey": "k", "endpoint": null}}})",
       "invalid type: null, expected a string"},
      {R"({"appTunnels": {"u": {"address": "a", "serverPublicKey": "k"}}})",
       "missing field `endpoint`"},
      {R"({"appTunnels": {"u": {"endpoint": ""}}})", "missing field `address`"},
      {R"({"appTunnels": {"u": ["a", "k"]}})",
       "invalid length 2, expected struct TunnelRecord with 7 elements"},
      {R"({"appTunnels": {"u": ["a", "k", "", null, null, null, false, 1]}})",
       "trailing characters"},
      {R"({"appTunnels": {"u": 1}})", "invalid type: integer `1`, expected struct TunnelRecord"},
  });
  const Prefs prefs = read(R"({"appTunnels": {
      "https://b": ["a", "k", ""],
      "https://a/": {"address": "x", "serverPublicKey": "k", "endpoint": "e", "rendezvous": null,
                     "apiUrl": "http://10.0.0.1", "apiPort": null},
      "https://a": ["1", "2", "3", "r", "u", 443, true],
      "https://b": ["later", "k", ""]}})");
  ASSERT_EQ(prefs.app_tunnels.size(), 3u);
  auto entry = prefs.app_tunnels.begin();
  EXPECT_EQ(entry->first, "https://a");  // a trailing "/" makes another key
  EXPECT_EQ(entry->second, (TunnelRecord{"1", "2", "3", "r", "u", 443, true}));
  ++entry;
  // A null rendezvous or apiPort reads as absent, and apiHttps is false when left out.
  EXPECT_EQ(entry->second, (TunnelRecord{"x", "k", "e", std::nullopt, "http://10.0.0.1",
                                         std::nullopt, false}));
  EXPECT_EQ((++entry)->second.address, "later");
  EXPECT_EQ(entry->second.endpoint, "");
}

TEST(PrefsReader, AccountListStates) {
  // Wraps one state as the entry for "main", so a case shows just the part it is about.
  const auto state = [](std::string value) {
    return R"({"accountLists": {"main": )" + value + "}}";
  };
  // version uses the full unsigned 64-bit range; 18446744073709551615 is its highest value. cached
  // may hold any JSON, so null is fine there while the other members refuse it. The record has
  // four members, which makes the fifth array element one too many.
  expect_messages({
      {state(R"({"version": 18446744073709551615})"), "ok"},
      {state(R"({"version": -1})"), "invalid value: integer `-1`, expected u64"},
      {state(R"({"version": 1.5})"), "invalid type: floating point `1.5`, expected u64"},
      {state(R"({"version": null})"), "invalid type: null, expected u64"},
      {state(R"({"hash": null})"), "invalid type: null, expected a string"},
      {state(R"({"forgotten": null})"), "invalid type: null, expected a sequence"},
      {state(R"({"forgotten": ["server:x", 1]})"), "invalid type: integer `1`, expected a string"},
      {state(R"({"cached": null})"), "ok"},
      {state(R"([1, "h", null, [], 5])"), "trailing characters"},
      {state("1"), "invalid type: integer `1`, expected struct AccountListState"},
  });
  // An empty object, a full state and an empty array. The unknown member "x" of the full one is
  // dropped.
  const Prefs prefs = read(R"({"accountLists": {
      "own:p": {},
      "main": {"version": 3, "hash": "h", "cached": {"b": 1, "a": [true], "b": 2},
               "forgotten": ["server:https://a", "vault:01HZY3B8N3M4T5V6W7X8Y9Z0AB"], "x": 0},
      "own:q": []}})");
  ASSERT_EQ(prefs.account_lists.size(), 3u);
  EXPECT_EQ(prefs.account_lists.begin()->first, "main");
  const auto& main = prefs.account_lists.at("main");
  EXPECT_EQ(main.version, 3u);
  // The cached value is kept as parsed JSON and not as its source text: the repeated "b" keeps its
  // last value and the members come out sorted.
  EXPECT_EQ(main.cached.dump(), R"({"a":[true],"b":2})");
  EXPECT_EQ(main.forgotten.size(), 2u);
  EXPECT_EQ(prefs.account_lists.at("own:p"), AccountListState{});
  // Nothing cached is held as a JSON null, so an absent cached and one written as null read the
  // same.
  EXPECT_TRUE(prefs.account_lists.at("own:p").cached.is_null());
  EXPECT_EQ(prefs.account_lists.at("own:q"), AccountListState{});
}

TEST(PrefsReader, SyncPause) {
  // The errors follow how far the text gets as a date-time: a bare date ends too early, words
  // contain characters that have no place in one, and month 13 is well formed but out of range. A
  // number is refused by its kind before that.
  expect_messages({
      {R"({"syncPause": {"until": "2030-01-02"}})", "premature end of input"},
      {R"({"syncPause": {"until": "next week"}})", "input contains invalid characters"},
      {R"({"syncPause": {"until": "2030-13-02T03:04:05Z"}})", "input is out of range"},
      {R"({"syncPause": {"until": 5}})", "invalid type: integer `5`, expected a date-time string"},
      {R"({"syncPause": [null, 1]})", "trailing characters"},
  });
  // A pause without an end is still a pause. An empty object, an empty array and a null until all
  // give a present SyncPause with no time in it, whereas null for the whole key, checked below,
  // means that there is no pause.
  EXPECT_EQ(read(R"({"syncPause": {}})").sync_pause, SyncPause{});
  EXPECT_EQ(read(R"({"syncPause": []})").sync_pause, SyncPause{});
  EXPECT_EQ(read(R"({"syncPause": {"until": null}})").sync_pause, SyncPause{});
  EXPECT_FALSE(read(R"({"syncPause": null})").sync_pause);
  // Gives a default time when the pause or its end is missing, so a failed read shows up as an
  // unequal time and an empty optional is never dereferenced.
  const auto until = [](std::string_view text) {
    const Prefs prefs = read(R"({"syncPause": {"until": ")" + std::string(text) + "\"}}");
    return prefs.sync_pause && prefs.sync_pause->until ? *prefs.sync_pause->until
                                                       : codec::UtcTime{};
  };
  // 01:04:05 UTC, which is what 03:04:05 at an offset of +02:00 comes to.
  const codec::UtcTime expected = std::chrono::sys_days{std::chrono::year{2030} / 1 / 2} + 1h + 4min + 5s;
  EXPECT_EQ(until("2030-01-02T03:04:05+02:00"), expected);
  // A lower-case "t", and in the next line a space, may stand between date and time. The fraction
  // .5 adds 500 ms.
  EXPECT_EQ(until("2030-01-02t01:04:05Z"), expected);
  EXPECT_EQ(until("2030-01-02 01:04:05.5Z"), expected + 500ms);
}

TEST(PrefsReader, UpdatePreferences) {
  // The names are exact and in lower case. A value that is neither a string nor an object, such as
  // null or 2, gives "expected value" and not the "invalid type" that other members report. The
  // object form allows one key only, so naming both auto and off is refused.
  expect_messages({
      {R"({"updates": {"mode": "Auto"}})",
       "unknown variant `Auto`, expected one of `off`, `ask`, `auto`"},
      {R"({"updates": {"channel": "beta"}})",
       "unknown variant `beta`, expected `stable` or `testing`"},
      {R"({"updates": {"mode": "never"}})",
       "unknown variant `never`, expected one of `off`, `ask`, `auto`"},
      {R"({"updates": {"mode": null}})", "expected value"},
      {R"({"updates": {"mode": 2}})", "expected value"},
      {R"({"updates": {"mode": {"auto": null, "off": null}}})",
       "invalid value: map, expected map with a single key"},
  });
  // Takes the text by view but joins it as a string, since a view cannot be added to a string
  // literal.
  const auto updates = [](std::string_view value) {
    return read(R"({"updates": )" + std::string(value) + "}").updates;
  };
  EXPECT_EQ(updates("{}"), UpdatePrefs{});
  EXPECT_EQ(updates("[]"), UpdatePrefs{});
  // The file says "auto" for what the code calls automatic.
  EXPECT_EQ(updates(R"({"mode": "auto"})"), (UpdatePrefs{UpdateMode::automatic, Channel::stable}));
  // The single-key object {"off": null} means the same as "off". The unknown "x" is skipped.
  EXPECT_EQ(updates(R"({"mode": {"off": null}, "channel": "testing", "x": 1})"),
            (UpdatePrefs{UpdateMode::off, Channel::testing}));
  // In the array form mode comes first, then channel.
  EXPECT_EQ(updates(R"(["ask", "testing"])"), (UpdatePrefs{UpdateMode::ask, Channel::testing}));
}

// A complete release without notes, which are optional. The offer cases below use it so that they
// fail on the offer itself and not on the release inside.
constexpr std::string_view release_json =
    R"({"version": "1.2.0", "channel": "stable", "date": "2025-01-02",
        "appSupportsServers": {"min": "0.9"}, "targets": []})";

TEST(PrefsReader, UpdateStateRefusals) {
  const auto state = [](std::string value) { return R"({"updateState": )" + value + "}"; };
  const std::string release(release_json);
  // The six required members of a pending update, without braces; only relaunch is left for the
  // case to add.
  const std::string pending = R"("version": "1", "target": "t", "file": "/f", "signature": "s",
                                 "notes": "n", "source": "s")";
  // An offer holds a release and a source, and a fault at any depth refuses the whole file.
  // Offers, lastCheck and the like may be null, but lists may not, and relaunch may be left out
  // yet not be null. Short arrays again report the place of the first required member lacking:
  // ["1", "stable", "d"] says 4 because the optional notes in fourth place are passed over first.
  // A target's size is unsigned 64-bit, so -1, 1.5 and 18446744073709551616 all fail, the last as
  // floating point.
  expect_messages({
      {state("{}"), "ok"},
      {state("[]"), "ok"},
      {state(R"({"heldBackBy": null})"), "invalid type: null, expected a sequence"},
      {state(R"({"heldBackBy": ["a", 1]})"), "invalid type: integer `1`, expected a string"},
      {state(R"({"compatible": null, "lastCheck": null})"), "ok"},
      {state(R"({"compatible": {"release": )" + release + "}}"), "missing field `source`"},
      {state(R"({"compatible": [)" + release + "]}"),
       "invalid length 1, expected struct Offer with 2 elements"},
      {state(R"({"heldBack": {"release": null, "source": "s"}})"),
       "invalid type: null, expected struct AppRelease"},
      {state(R"({"heldBack": {"release": {"version": "1", "channel": "stable",
          "appSupportsServers": {"min": "0"}, "targets": []}, "source": "s"}})"),
       "missing field `date`"},
      {state(R"({"heldBack": {"release": {"version": "1", "channel": "stable", "date": "d",
          "appSupportsServers": {"min": "0"}}, "source": "s"}})"),
       "missing field `targets`"},
      {state(R"({"heldBack": {"release": {"version": "1", "channel": "Stable", "date": "d",
          "appSupportsServers": {"min": "0"}, "targets": []}, "source": "s"}})"),
       "unknown variant `Stable`, expected `stable` or `testing`"},
      {state(R"({"heldBack": {"release": ["1", "stable", "d"], "source": "s"}})"),
       "invalid length 4, expected struct AppRelease with 6 elements"},
      {state(R"({"heldBack": {"release": ["1", "stable", "d", "", {"min": "0"}], "source": "s"}})"),
       "invalid length 5, expected struct AppRelease with 6 elements"},
      {state(R"({"heldBack": {"release": ["1", "stable", "d", "", {"min": "0"}, null],
          "source": "s"}})"), "invalid type: null, expected a sequence"},
      {state(R"({"heldBack": {"release": ["1", "stable", "d", "", [], []], "source": "s"}})"),
       "invalid length 0, expected struct MinRelease with 1 element"},
      {state(R"({"heldBack": {"release": ["1", "stable", "d", "", {"min": "0"},
          [["t", -1, "h", "s"]]], "source": "s"}})"),
       "invalid value: integer `-1`, expected u64"},
      {state(R"({"heldBack": {"release": ["1", "stable", "d", "", {"min": "0"},
          [["t", 1.5, "h", "s"]]], "source": "s"}})"),
       "invalid type: floating point `1.5`, expected u64"},
      {state(R"({"heldBack": {"release": ["1", "stable", "d", "", {"min": "0"},
          [["t", 18446744073709551616, "h", "s"]]], "source": "s"}})"),
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {state(R"({"heldBack": {"release": ["1", "stable", "d", "", {"min": "0"},
          [["t", 1, "h"]]], "source": "s"}})"),
       "invalid length 3, expected struct AppTarget with 4 elements"},
      {state(R"({"pending": {)" + pending + R"(, "relaunch": null}})"),
       "invalid type: null, expected a boolean"},
      {state(R"({"pending": ["1", "t", "/f", "s", "n"]})"),
       "invalid length 5, expected struct Pending with 7 elements"},
      {state(R"({"pending": ["1", "t", 1, "s", "n", "s"]})"),
       "invalid type: integer `1`, expected path string"},
      {state(R"({"pending": nul})"), "expected value"},
      {state(R"({"announced": "1", "announced": "1"})"), "duplicate field `announced`"},
      {state(R"({"installed": {"notes": "n"}})"), "missing field `from`"},
      {state(R"({"installed": ["a", "b"]})"),
       "invalid length 2, expected struct Installed with 3 elements"},
      {state(R"({"previous": {"version": "1"}})"), "missing field `file`"},
      {state(R"({"previous": ["1"]})"),
       "invalid length 1, expected struct Previous with 2 elements"},
      {state(R"({"previous": 1})"), "invalid type: integer `1`, expected struct Previous"},
      {state(R"({"lastCheck": 5})"), "invalid type: integer `5`, expected a string"},
  });
}

TEST(PrefsReader, UpdateStateValues) {
  // Mixes the object and array forms at several depths in one state, to show that each record
  // chooses its form by itself.
  const Prefs prefs = read(R"({"updateState": {
      "LastCheck": "skipped",
      "compatible": {"release": {"version": "1.2.0", "channel": {"testing": null}, "date": "d",
                                 "appSupportsServers": ["0.9"],
                                 "targets": [{"target": "linux-x86_64", "size": 18446744073709551615,
                                              "sha256": "ab", "signature": "sig", "x": 1}]},
                     "source": "https://a"},
      "heldBack": null,
      "heldBackBy": [],
      "pending": ["1.2.0", "linux-x86_64", "/tmp/u.bin", "sig", "notes", "https://a"],
      "installed": {"from": "1.1.0", "version": "1.2.0", "notes": "", "x": {}},
      "previous": {"version": "1.1.0", "file": ""}}})");
  const UpdateState& state = prefs.update_state;
  // Empty for three different reasons: "LastCheck" has the wrong case and is dropped as unknown,
  // heldBack is null, and announced is not in the file.
  EXPECT_FALSE(state.last_check || state.held_back || state.announced);
  EXPECT_TRUE(state.held_back_by.empty());
  ASSERT_TRUE(state.compatible);
  const AppRelease& release = state.compatible->release;
  EXPECT_EQ(release.channel, Channel::testing);
  // Absent notes become an empty string, not an empty optional.
  EXPECT_EQ(release.notes, "");
  // The array form works for a record with a single member too: ["0.9"] sets min.
  EXPECT_EQ(release.app_supports_servers.min, "0.9");
  ASSERT_EQ(release.targets.size(), 1u);
  // The highest unsigned 64-bit number arrives exactly, which it would not if it had passed
  // through a double.
  EXPECT_EQ(release.targets[0].size, 18446744073709551615u);
  ASSERT_TRUE(state.pending);
  EXPECT_EQ(state.pending->file, std::filesystem::path("/tmp/u.bin"));
  // The pending array has six elements; the optional seventh, relaunch, is false when left out.
  EXPECT_FALSE(state.pending->relaunch);
  EXPECT_EQ(state.installed, (Installed{"1.1.0", "1.2.0", ""}));
  // An empty string is accepted as a path; the reader does not ask whether a file is there.
  EXPECT_EQ(state.previous->file, std::filesystem::path());
}

// The top-level object is level 1; a value at level 128 is refused, wherever the depth comes from.
TEST(PrefsReader, NestingIsLimitedTo127Levels) {
  // The given number of arrays inside each other, the innermost one empty: nested(2) is [[]].
  const auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  // The outer object is level 1, so 126 arrays reach level 127 and pass, while 127 arrays reach
  // 128 and are refused.
  EXPECT_EQ(message(R"({"kept": )" + nested(126) + "}"), "ok");
  EXPECT_EQ(message(R"({"kept": )" + nested(127) + "}"), "recursion limit exceeded");
  // The inner object takes level 2, which leaves room for 125 arrays: 2 + 125 = 127.
  EXPECT_EQ(message(R"({"kept": {"a": )" + nested(125) + "}}"), "ok");
  EXPECT_EQ(message(R"({"kept": {"a": )" + nested(126) + "}}"), "recursion limit exceeded");
  // The top-level object, accountLists and "main" take three levels, so cached has 124 left.
  const auto cached = [&](std::size_t levels) {
    return R"({"accountLists": {"main": {"cached": )" + nested(levels) + "}}}";
  };
  EXPECT_EQ(message(cached(124)), "ok");
  EXPECT_EQ(message(cached(125)), "recursion limit exceeded");
  // The top-level object, the providers array, the provider and its options take four levels, so
  // an option has 123 left.
  const auto options = [&](std::size_t levels) {
    return R"({"providers": [{"id": "p", "kind": "c", "adapter": "a", "defaultModel": "m",
               "options": {"o": )" + nested(levels) + "}}]}";
  };
  EXPECT_EQ(message(options(123)), "ok");
  EXPECT_EQ(message(options(124)), "recursion limit exceeded");
  // A skipped member of a nested record counts as well.
  EXPECT_EQ(message(R"({"updates": {"x": )" + nested(125) + "}}"), "ok");
  // Two objects and 126 arrays make 128 levels. That the value would be thrown away does not lift
  // the limit, as it still has to be parsed to find its end.
  EXPECT_EQ(message(R"({"updates": {"x": )" + nested(126) + "}}"), "recursion limit exceeded");
}

TEST(PrefsReader, InvalidUtf8InAStringIsRefused) {
  // The byte 0xff never occurs in UTF-8. The text is given to deserialize directly here, so the
  // refusal is the parser's own; load_prefs reports such a file with an io message instead.
  EXPECT_EQ(message("{\"theme\": \"\xff\"}"), "invalid unicode code point");
}

}  // namespace
}  // namespace nimbrel::app
