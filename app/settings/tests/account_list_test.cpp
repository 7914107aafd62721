// The account-list document: its two text forms, its readers, and what a built list holds.
#include <gtest/gtest.h>

#include <limits>

#include "app/settings/account_list.h"
#include "app/settings/data_paths.h"

namespace nimbrel::app {
namespace {

constexpr std::string_view server_a = "01HZY3B8N3M4T5V6W7X8Y9Z0AB";
// Upper case matters: the last test parses this id and expects the same text back from
// list_vaults.
constexpr std::string_view vault_1 = "01HZY3B8N3M4T5V6W7X8Y9Z0V1";

// Covers both shapes of a profile, one with a number, a server and a vault, the other without a
// number and with empty lists, plus one mark. The schema is left at its default, which the
// expected texts show as 1.
AccountList sample_list() {
  AccountList list;
  list.version = 1735787045678;
  list.profiles = {
      ListProfile{0, "Main", {ListServer{"https://a", std::string(server_a), "ann"}},
                  {ListVault{std::string(server_a), std::string(vault_1), "copy"}}},
      ListProfile{std::nullopt, "Own", {}, {}},
  };
  list.verified = {Mark{"bob@" + std::string(server_a),
                        "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo", true,
                        "2025-01-02T03:04:05.678Z"}};
  return list;
}

// The second profile has no `n` key at all rather than a null, while its empty servers and vaults
// are written as []. Whole strings are compared, so reordering the fields of a record fails here.
TEST(AccountList, StoredFormKeepsDeclaredOrder) {
  EXPECT_EQ(sample_list().stored_form(),
            R"({"schema":1,"version":1735787045678,"profiles":[{"n":0,"name":"Main","servers":)"
            R"([{"url":"https://a","serverId":"01HZY3B8N3M4T5V6W7X8Y9Z0AB","username":"ann"}],)"
            R"("vaults":[{"serverId":"01HZY3B8N3M4T5V6W7X8Y9Z0AB","vaultId":"01HZY3B8N3M4T5V6W7X8Y9Z0V1",)"
            R"("mode":"copy"}]},{"name":"Own","servers":[],"vaults":[]}],"verified":[{"user":)"
            R"("bob@01HZY3B8N3M4T5V6W7X8Y9Z0AB","identityPub":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo",)"
            R"("verified":true,"at":"2025-01-02T03:04:05.678Z"}]})");
}

// An nlohmann::json object sorts its keys, so "mode" now precedes "serverId" and "profiles"
// precedes "schema", unlike in the stored form. Arrays keep their order, so "Main" still comes
// before "Own".
TEST(AccountList, ValueFormHasKeysInByteOrder) {
  EXPECT_EQ(sample_list().serialize().dump(),
            R"({"profiles":[{"n":0,"name":"Main","servers":[{"serverId":"01HZY3B8N3M4T5V6W7X8Y9Z0AB",)"
            R"("url":"https://a","username":"ann"}],"vaults":[{"mode":"copy","serverId":)"
            R"("01HZY3B8N3M4T5V6W7X8Y9Z0AB","vaultId":"01HZY3B8N3M4T5V6W7X8Y9Z0V1"}]},{"name":"Own",)"
            R"("servers":[],"vaults":[]}],"schema":1,"verified":[{"at":"2025-01-02T03:04:05.678Z",)"
            R"("identityPub":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo","user":)"
            R"("bob@01HZY3B8N3M4T5V6W7X8Y9Z0AB","verified":true}],"version":1735787045678})");
}

TEST(AccountList, BothFormsReadBackToTheSameList) {
  const AccountList list = sample_list();
  EXPECT_EQ(AccountList::from_text(list.stored_form()).value(), list);
  EXPECT_EQ(AccountList::from_value(list.serialize()).value(), list);
  // An empty `verified` is left out of both forms instead of being written as [], and a text
  // without the key reads back as the empty list.
  AccountList unmarked = list;
  unmarked.verified.clear();
  EXPECT_EQ(unmarked.stored_form().find("verified"), std::string::npos);
  EXPECT_FALSE(unmarked.serialize().contains("verified"));
  EXPECT_EQ(AccountList::from_text(unmarked.stored_form()).value(), unmarked);
}

// The input mixes the lenient cases: unknown keys at two levels, a null number, missing lists, and
// profiles and servers given as arrays that are read by position.
TEST(AccountList, ReadersAcceptWhatTheTablesAllow) {
  const auto list = AccountList::from_text(
      R"({"version": 2, "profiles": [{"name": "a", "n": null, "x": 1}, [null, "b"], [7, "c", [["u", "s", "n"]]]],
          "schema": 9, "unknown": {"deep": [1]}})");
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->schema, 9u);  // any schema reads
  ASSERT_EQ(list->profiles.size(), 3u);
  EXPECT_EQ(list->profiles[0], (ListProfile{std::nullopt, "a", {}, {}}));
  // Read from [7, "c", [["u", "s", "n"]]]: the number, the name, then the servers, with the inner
  // array filling url, server id and username in that order. The absent fourth element leaves the
  // vaults empty.
  EXPECT_EQ(list->profiles[2], (ListProfile{7, "c", {ListServer{"u", "s", "n"}}, {}}));
  EXPECT_TRUE(list->verified.empty());
  // The value reader takes the array form at the top level too: schema 1, version 2, no profiles,
  // and `verified` missing without an error.
  EXPECT_EQ(AccountList::from_value(nlohmann::json::parse(R"([1, 2, []])"))->version, 2u);
}

// Each text has one defect, and the exact message is expected. The numbers probe the edges:
// 4294967296 is 2^32, one more than a u32 holds, and 1.0 is refused for an integer although its
// fraction is zero. For nested records the message names just the missing field, not the path to
// it.
TEST(AccountList, ReadersRefuseWhatTheTablesRequire) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"({"version": 1, "profiles": []})", "missing field `schema`"},
      {R"({"schema": 1, "profiles": []})", "missing field `version`"},
      {R"({"schema": 1, "version": 1})", "missing field `profiles`"},
      {R"({"schema": -1, "version": 1, "profiles": []})", "invalid value: integer `-1`, expected u32"},
      {R"({"schema": 4294967296, "version": 1, "profiles": []})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"schema": 1, "version": 1.0, "profiles": []})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"schema": 1, "version": 1, "profiles": [{"n": 1}]})", "missing field `name`"},
      {R"({"schema": 1, "version": 1, "profiles": [{"name": "a", "servers": [{"url": "u",
          "serverId": "s"}]}]})", "missing field `username`"},
      {R"({"schema": 1, "version": 1, "profiles": [{"name": "a", "vaults": [{"serverId": "s",
          "vaultId": "v"}]}]})", "missing field `mode`"},
      {R"({"schema": 1, "version": 1, "profiles": [], "verified": [{"user": "u",
          "identityPub": "k", "verified": true}]})", "missing field `at`"},
      {R"({"schema": 1, "version": 1, "profiles": [], "verified": [{"user": "u",
          "identityPub": "k", "verified": "yes", "at": "t"}]})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"schema": 1, "schema": 1, "version": 1, "profiles": []})", "duplicate field `schema`"},
      {R"({"schema": 1, "version": 1, "profiles": null})", "invalid type: null, expected a sequence"},
      {R"("list")", "invalid type: string \"list\", expected struct AccountList"},
  };
  for (const auto& c : cases) {
    const auto list = AccountList::from_text(c.text);
    ASSERT_FALSE(list) << c.text;
    // Compares `reason` because message() of an error from text carries the position as well.
    EXPECT_EQ(list.error().reason, c.expected) << c.text;
    // The cached value reads the same way, without positions.
    const auto parsed = nlohmann::json::parse(c.text);
    // A parsed object holds a key once, so the doubled `schema` is gone before from_value could
    // see it. That case can fail only when read from text.
    if (!std::string_view(c.expected).starts_with("duplicate")) {
      EXPECT_EQ(AccountList::from_value(parsed).error().message(), c.expected) << c.text;
    }
  }
}

// Numbered profiles follow in ascending order, and equal ones keep their input order: "own-a"
// stays before "own-b", and "two" before "two-again". An unstable sort could break the latter.
TEST(AccountList, ProfilesSortWithoutNumberFirst) {
  std::vector<ListProfile> profiles{{2, "two", {}, {}},
                                    {std::nullopt, "own-a", {}, {}},
                                    {0, "zero", {}, {}},
                                    {2, "two-again", {}, {}},
                                    {std::nullopt, "own-b", {}, {}}};
  sort_list_profiles(profiles);
  std::vector<std::string> names;
  for (const auto& profile : profiles) names.push_back(profile.name);
  EXPECT_EQ(names, (std::vector<std::string>{"own-a", "own-b", "zero", "two", "two-again"}));
}

// The next version is the current time, or the previous version plus one when the clock is not
// ahead of it. So 7 gives now, while now + 500 gives now + 501.
TEST(AccountList, VersionsAlwaysGrow) {
  constexpr std::uint64_t now = 1735787045678;
  const std::uint64_t first = next_list_version(0, now);
  EXPECT_EQ(first, now);
  EXPECT_EQ(next_list_version(first, now), now + 1);  // same millisecond
  EXPECT_EQ(next_list_version(now + 500, now), now + 501);  // the clock went back
  EXPECT_EQ(next_list_version(7, now), now);
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  // Adding one to the largest value would wrap to 0, so here the version stays where it is instead
  // of growing.
  EXPECT_EQ(next_list_version(max, now), max);
}

TEST(AccountList, VaultsOfAProfileAndTheirMode) {
  const std::filesystem::path data = "/home/u/.local/share/nimbrel";
  const auto id = codec::Ulid::parse(vault_1).value();
  const auto own = vault_data_dir(data, id);
  // A folder is "copy" when it is the vault's own data folder or lies inside it, and "inPlace"
  // otherwise. A trailing separator or a detour through "a/.." does not change that, while the
  // parent "vaults" folder does not count as inside.
  const struct {
    std::filesystem::path folder;
    std::string_view mode;
  } cases[] = {
      {own, "copy"},
      {own / "", "copy"},
      {own / "files", "copy"},
      {own / "a" / ".." / "files", "copy"},
      {own.string() + "X", "inPlace"},  // a longer name is not the same component
      {data / "vaults", "inPlace"},
      {"/home/u/Notes", "inPlace"},
      {"relative/path", "inPlace"},
  };
  for (const auto& c : cases) EXPECT_EQ(list_vault_mode(data, id, c.folder), c.mode) << c.folder;

  const std::vector<ListServer> servers{{"https://a", std::string(server_a), "ann"}};
  const auto other = codec::Ulid::parse("01HZY3B8N3M4T5V6W7X8Y9Z0V2").value();
  const std::vector<HeldVault> held{
      {id, "https://a", own / "files"},
      {other, "https://a", std::nullopt},           // no local folder
      {other, "https://a/", "/home/u/Other"},       // another server URL, by exact text
      {other, "https://a", "/home/u/Other"},
  };
  const auto vaults = list_vaults(servers, held, data);
  ASSERT_EQ(vaults.size(), 2u);
  // The entry carries the id of the server whose URL matched, not the URL held with the vault.
  EXPECT_EQ(vaults[0], (ListVault{std::string(server_a), std::string(vault_1), "copy"}));
  EXPECT_EQ(vaults[1], (ListVault{std::string(server_a), other.to_string(), "inPlace"}));
}

}  // namespace
}  // namespace nimbrel::app
