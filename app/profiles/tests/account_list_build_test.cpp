// Building a list from the device's state merged with the stored one, and its content hash.
#include <gtest/gtest.h>

#include "app/settings/data_paths.h"
#include "app/profiles/account_list_build.h"

namespace nimbrel::app {
namespace {

const std::filesystem::path data_dir = "/data";
constexpr std::string_view server_a = "01HZY3B8N3M4T5V6W7X8Y9Z0AA";
constexpr std::string_view server_b = "01HZY3B8N3M4T5V6W7X8Y9Z0BB";
constexpr std::string_view vault_1 = "01HZY3B8N3M4T5V6W7X8Y9Z0V1";
constexpr std::string_view vault_2 = "01HZY3B8N3M4T5V6W7X8Y9Z0V2";
constexpr std::string_view vault_3 = "01HZY3B8N3M4T5V6W7X8Y9Z0V3";

// The name is built from the number, so expectations can tell whose name won: 2 gives "name-2",
// and a profile without a number gets "name-99".
ProfileRecord profile(std::string id, std::optional<std::uint32_t> n, PhraseKind phrase = PhraseKind::main) {
  return ProfileRecord{std::move(id), n, "name-" + std::to_string(n.value_or(99)), "TAG0", phrase};
}

// The fixed user name "ann" is what the expected list entries carry as their third value.
ServerRecord server(std::string url, std::string_view id, std::optional<std::string> profile_id) {
  ServerRecord s;
  s.url = std::move(url);
  s.server_id = *codec::Ulid::parse(id);
  s.username = "ann";
  s.profile = std::move(profile_id);
  return s;
}

// The local path decides how a vault is listed: none, inside the data folder, or elsewhere.
VaultRecord vault(std::string_view id, std::string server, std::optional<std::string> local) {
  VaultRecord v;
  v.id = *codec::Ulid::parse(id);
  v.server = std::move(server);
  v.local_path = std::move(local);
  return v;
}

// Stores the list in serialized form, so the build has to parse it back as it would a list kept in
// the settings. The marks in `forgotten` are "server:{url}" or "vault:{id}".
void store(Prefs& prefs, std::string key, const AccountList& list, std::vector<std::string> forgotten = {}) {
  prefs.account_lists[key] = AccountListState{list.version, "h", list.serialize(), std::move(forgotten)};
}

// The second server is recorded under the profile "other", so it must not appear under p0.
TEST(BuildAccountList, WithoutAStoredListItIsTheDevicesOwnState) {
  Prefs prefs;
  prefs.servers = {server("https://a", server_a, "p0"), server("https://b", server_b, "other")};
  const std::vector<VaultRecord> registry = {
      vault(vault_1, "https://a", (vault_data_dir(data_dir, *codec::Ulid::parse(vault_1)) / "files").string()),
      vault(vault_2, "https://a", "/home/ann/notes"),
      vault(vault_3, "https://a", std::nullopt),  // no local copy: never listed
  };
  const std::vector<ProfileRecord> profiles = {profile("p0", 0)};
  const AccountList list = build_account_list(prefs, registry, data_dir, main_list_key, profiles);
  EXPECT_EQ(list.schema, 1u);
  // With nothing stored, the version starts at 0.
  EXPECT_EQ(list.version, 0u);
  ASSERT_EQ(list.profiles.size(), 1u);
  const ListProfile& p = list.profiles[0];
  EXPECT_EQ(p.n, 0u);
  EXPECT_EQ(p.servers, (std::vector<ListServer>{{"https://a", std::string(server_a), "ann"}}));
  EXPECT_EQ(p.vaults, (std::vector<ListVault>{{std::string(server_a), std::string(vault_1), "copy"},
                                              {std::string(server_a), std::string(vault_2), "inPlace"}}));
  EXPECT_TRUE(list.verified.empty());
}

// Three shapes fail to read: a bare number, an object without profiles, and a negative version.
// Each leaves only the device's own profile.
TEST(BuildAccountList, UnreadableStoredListsCountAsEmpty) {
  for (const auto& cached : {nlohmann::json(7), nlohmann::json::parse(R"({"schema":1,"version":3})"),
                             nlohmann::json::parse(R"({"schema":1,"version":-1,"profiles":[]})")}) {
    Prefs prefs;
    prefs.account_lists["main"] = AccountListState{5, "h", cached, {}};
    const std::vector<ProfileRecord> profiles = {profile("p0", 0)};
    const AccountList list = build_account_list(prefs, {}, data_dir, main_list_key, profiles);
    // The version comes from the state's own field, 5, and not from the unreadable JSON, which
    // says 3 in one case and -1 in another.
    EXPECT_EQ(list.version, 5u) << cached;
    ASSERT_EQ(list.profiles.size(), 1u);
    EXPECT_TRUE(list.profiles[0].servers.empty());
  }
}

// Merges one stored profile with the device's state, with a stored entry for each reason to keep
// or drop it.
TEST(BuildAccountList, StoredServersAndVaultsStayUnlessThisDeviceKnowsOrForgotThem) {
  Prefs prefs;
  // The second server belongs to another profile here. The device's knowledge of it overrides the
  // stored entry, so p0 loses it, and the trailing "/" of the stored url must not hide the match.
  prefs.servers = {server("https://a", server_a, "p0"), server("https://known", server_b, "elsewhere")};
  AccountList stored;
  stored.version = 12;
  stored.profiles = {ListProfile{0, "old name",
                                 {{"https://a", std::string(server_a), "ann"},          // this device's
                                  {"https://known/", std::string(server_b), "ann"},     // known, with a "/"
                                  {"https://gone", std::string(server_b), "ann"},       // forgotten
                                  {"https://far", std::string(server_b), "ann"}},       // kept
                                 {{std::string(server_a), std::string(vault_1), "copy"},     // local here
                                  {std::string(server_b), std::string(vault_2), "inPlace"},  // forgotten
                                  {std::string(server_b), std::string(vault_3), "copy"}}}};  // kept
  store(prefs, "main", stored, {"server:https://gone", "vault:" + std::string(vault_2), "server:https://a"});
  // Registered under a server the settings do not hold, vault_1 is not listed from the registry;
  // being known here, it is not carried over from the stored list either.
  const std::vector<VaultRecord> registry = {vault(vault_1, "https://elsewhere", "/x")};
  const std::vector<ProfileRecord> profiles = {profile("p0", 0)};
  const AccountList list = build_account_list(prefs, registry, data_dir, main_list_key, profiles);
  EXPECT_EQ(list.version, 12u);
  ASSERT_EQ(list.profiles.size(), 1u);
  // The device's own name for profile 0 replaces the stored "old name".
  EXPECT_EQ(list.profiles[0].name, "name-0");
  // The forgotten "server:https://a" does not drop what the device itself holds.
  EXPECT_EQ(list.profiles[0].servers, (std::vector<ListServer>{{"https://a", std::string(server_a), "ann"},
                                                               {"https://far", std::string(server_b), "ann"}}));
  EXPECT_EQ(list.profiles[0].vaults, (std::vector<ListVault>{{std::string(server_b), std::string(vault_3), "copy"}}));
}

// The numbers are given out of order on both sides, so the expected order can only come from
// sorting the merged profiles.
TEST(BuildAccountList, MainListCarriesProfilesOfOtherDevicesSortedByNumber) {
  Prefs prefs;
  AccountList stored;
  // Number 3 occurs twice and the first entry wins, so "dup" is gone from both results. That
  // leaves three of the four stored profiles in the last check.
  stored.profiles = {ListProfile{1, "one", {}, {}}, ListProfile{3, "three", {}, {}}, ListProfile{3, "dup", {}, {}},
                     ListProfile{std::nullopt, "none", {}, {}}};
  store(prefs, "main", stored);
  const std::vector<ProfileRecord> profiles = {profile("p2", 2), profile("p0", 0)};
  const AccountList list = build_account_list(prefs, {}, data_dir, main_list_key, profiles);
  std::vector<std::string> names;
  for (const auto& p : list.profiles) names.push_back(p.name);
  // The profile without a number sorts ahead of 0, as an empty optional compares less than any
  // value.
  EXPECT_EQ(names, (std::vector<std::string>{"none", "name-0", "one", "name-2", "three"}));

  // Without profiles on the device, every stored one stays.
  EXPECT_EQ(build_account_list(prefs, {}, data_dir, main_list_key, {}).profiles.size(), 3u);
}

// Both stored profiles disagree with the device: the first has a number, and the second is one too
// many for an own list.
TEST(BuildAccountList, AnOwnListHasOneProfileWithoutNumber) {
  Prefs prefs;
  AccountList stored;
  stored.profiles = {ListProfile{4, "first", {{"https://far", std::string(server_b), "ann"}}, {}},
                     ListProfile{std::nullopt, "second", {{"https://other", std::string(server_b), "x"}}, {}}};
  // The literal key must equal what own_list_key("p9") gives, or the build would find no stored
  // list.
  store(prefs, "own:p9", stored);
  const std::vector<ProfileRecord> profiles = {profile("p9", std::nullopt, PhraseKind::own)};
  const AccountList list = build_account_list(prefs, {}, data_dir, own_list_key("p9"), profiles);
  ASSERT_EQ(list.profiles.size(), 1u);
  // The stored number 4 is dropped, yet that first entry's server is still merged in; the server
  // of "second" is not.
  EXPECT_EQ(list.profiles[0].n, std::nullopt);
  EXPECT_EQ(list.profiles[0].servers, (std::vector<ListServer>{{"https://far", std::string(server_b), "ann"}}));
}

// The hash covers content, so a change of version alone must not make two lists look different.
TEST(AccountListHash, IgnoresTheVersionAndSeesEveryMark) {
  AccountList list;
  list.profiles = {ListProfile{0, "a", {}, {}}};
  list.verified = {Mark{"bob", "key", true, "2025-01-01T00:00:00.000Z"}};
  const std::string hash = account_list_hash(list);
  // 64 lowercase hexadecimal digits, which is 32 bytes written as text.
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
  AccountList other = list;
  other.version = 99;
  EXPECT_EQ(account_list_hash(other), hash);
  // One millisecond on a single mark is enough to change the hash. The version still differs too,
  // but the check before showed that it has no effect.
  other.verified[0].at = "2025-01-01T00:00:00.001Z";
  EXPECT_NE(account_list_hash(other), hash);
}

}  // namespace
}  // namespace nimbrel::app
