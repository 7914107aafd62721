// Restoring from a phrase's seed: with a list from the rendezvous service, without one, and
// what is kept on the device each time.
#include <gtest/gtest.h>

#include "app/profiles/account_list_restore.h"
#include "app/profiles/profiles.h"
#include "app/profiles/tests/account_list_fixture.h"
#include "libs/contracts/key_derivation.h"
#include "libs/contracts/key_labels.h"
#include "testing/closed_port.h"
#include "testing/fakeserver/auth_routes.h"

namespace nimbrel::app {
namespace {

using testing::AccountListFixture;
using json = nlohmann::json;

// Restores a device from a phrase's seed and checks both the JSON answer and what stays behind in
// the keychain and the preferences. The list comes from the fake rendezvous service, where
// publish() seals and plants it, and log-ins go to the fake server. Whether a profile in the list
// carries a number decides if the seed is kept as the device's main phrase or as the seed of one
// own profile. URL checking and the refresh are passed in as steps, so the tests control the first
// and count the second.
class Restore : public AccountListFixture {
 protected:
  int refreshed = 0;

  ListRestoreSteps steps() {
    return ListRestoreSteps{
        [](std::string_view url) -> Result<std::string, ShellError> {
          if (!url.starts_with("http://") && !url.starts_with("https://")) {
            return fail(ShellError::bad_request("not a server URL"));
          }
          while (url.ends_with('/')) url.remove_suffix(1);
          return std::string(url);
        },
        [this](std::shared_ptr<AppState>) -> runtime::asio::awaitable<void> {
          ++refreshed;
          co_return;
        }};
  }
  // An empty phrase_seed stands for the fixture's seed. An error is thrown with its message, which
  // ends the test at once; a test that expects a refusal uses refusal() instead.
  json restore(std::shared_ptr<AppState> state, ListRestoreRequest request, crypto::ByteView phrase_seed = {}) {
    if (phrase_seed.empty()) phrase_seed = seed;
    auto answer = wait(restore_account_list(state, phrase_seed, std::move(request), steps()));
    if (!answer) throw std::runtime_error(answer.error().message());
    return *answer;
  }
  // A restore that succeeds is turned into an error no test expects, so the comparison fails
  // instead of reading an error that is not there.
  ShellError refusal(std::shared_ptr<AppState> state, ListRestoreRequest request) {
    auto answer = wait(restore_account_list(state, seed, std::move(request), steps()));
    return answer ? ShellError::internal("restored") : answer.error();
  }
  // Empty means no preferences: keychain entries a test has kept beforehand are still there. The
  // address list is replaced by the fake's address alone, because without that the built-in public
  // address would be asked too.
  std::shared_ptr<AppState> empty_device() {
    auto state = make({}, {}, /*headless=*/true);  // the sync a restore starts ends within it
    **state->rendezvous.write() = std::vector<std::string>{rendezvous.address()};
    return state;
  }
  // The list's version is planted beside the blob as well as sealed inside it.
  void publish(const AccountList& list) {
    const std::string plain = list.stored_form();
    rendezvous.plant(testing::list_id_of(seed), {list.version, seal_account_list(seed, crypto::as_bytes(plain)).value()});
  }
  std::string main_profile_pub(std::uint32_t n) {
    const auto profile_seed = main_profile_seed(seed, n);
    return public_key_text(contracts::signing_key_from_seed(profile_seed.view(), contracts::identity_key_label));
  }
  std::optional<std::string> entry(std::string_view name) { return keychain->get(name).value(); }
};

TEST_F(Restore, WithoutAListAServerIsNeededAndNothingButTheDeviceSeedIsKept) {
  auto state = empty_device();
  const json empty = json::array();
  EXPECT_EQ(restore(state, {"phone", std::nullopt, false}),
            (json{{"source", "none"}, {"needsServer", true}, {"tried", false}, {"profiles", empty},
                  {"servers", empty}, {"unreachable", empty}, {"vaults", empty}}));
  // A blank server text is not searched, but counts as tried.
  EXPECT_EQ(restore(state, {"phone", "  ", false})["tried"], true);
  // The device seed is made even when the restore gets no further. The phrase's seed and the
  // device name are not stored, so the user can try again with a server.
  EXPECT_TRUE(entry("device-seed"));
  EXPECT_FALSE(entry("main-seed"));
  EXPECT_EQ(state->prefs().device_name, std::nullopt);
  EXPECT_TRUE(state->prefs().profiles.empty());
}

TEST_F(Restore, KeptAnywayTheSeedBecomesTheMainPhraseWithProfileZero) {
  auto state = empty_device();
  // The last field keeps the phrase although no list was found. It is then taken as a main phrase
  // and gets profile 0 with an empty name.
  const json answer = restore(state, {"phone", std::nullopt, true});
  EXPECT_EQ(answer["source"], "none");
  EXPECT_EQ(answer["needsServer"], false);
  EXPECT_EQ(answer["kind"], "main");
  ASSERT_EQ(answer["profiles"].size(), 1u);
  EXPECT_EQ(answer["profiles"][0]["n"], 0);
  EXPECT_EQ(answer["profiles"][0]["name"], "");
  EXPECT_EQ(entry("main-seed"), codec::encode_base64url(seed));
  EXPECT_EQ(state->prefs().device_name, "phone");
  // Again: no second profile.
  EXPECT_EQ(restore(state, {"phone", std::nullopt, true})["profiles"].size(), 1u);
}

TEST_F(Restore, AnotherMainPhraseOnTheDeviceIsAConflict) {
  keep("main-seed", codec::encode_base64url(testing::new_seed()));
  auto state = empty_device();
  // Two ways lead to the main entry: keeping the phrase without a list, as here, and a list with a
  // numbered profile, as below. Both must refuse to replace another phrase.
  EXPECT_EQ(refusal(state, {"phone", std::nullopt, true}),
            ShellError::conflict("this device already holds a different main phrase"));
  AccountList list;
  list.profiles = {ListProfile{0, "ann", {}, {}}};
  publish(list);
  EXPECT_EQ(refusal(state, {"phone", std::nullopt, false}),
            ShellError::conflict("this device already holds a different main phrase"));
  EXPECT_EQ(state->prefs().device_name, "phone");  // written before the seed was looked at
  EXPECT_TRUE(state->prefs().profiles.empty());
}

TEST_F(Restore, TheSameSeedUnderTheOlderEntryIsTakenOver) {
  // The older entry holds the very seed being restored, so this is no conflict, and the seed is
  // written to the main entry.
  keep("identity-seed", codec::encode_base64url(seed));
  auto state = empty_device();
  restore(state, {"phone", std::nullopt, true});
  EXPECT_EQ(entry("main-seed"), codec::encode_base64url(seed));
}

TEST_F(Restore, AMainListBringsBackProfilesLogInsAndVaults) {
  // Each account is registered under the key of its own profile, so a log-in works only with the
  // seed derived for that number.
  const auto zero_user = fakeserver::add_account(server, "ann", main_profile_pub(0));
  fakeserver::add_account(server, "bea", main_profile_pub(2));
  (void)zero_user;
  auto state = empty_device();
  nimbrel::testing::ClosedPort port;
  const std::string closed = "http://127.0.0.1:" + std::to_string(port.port());
  AccountList list;
  list.version = 31;
  // Profile 2 comes first and writes the server with a trailing slash. Because it has a number,
  // this is a main list, and the profile without a number is taken as profile 0. That one names
  // the same server again, an address where nothing answers, and a URL the first step refuses.
  list.profiles = {
      ListProfile{2, "two", {{server.url() + "/", std::string(server_id), "bea"}}, {}},
      ListProfile{std::nullopt, "zero",
                  {{server.url(), std::string(server_id), "ann"}, {closed, std::string(server_id), "gone"},
                   {"ftp://nowhere", std::string(server_id), "x"}},
                  {{std::string(server_id), "01HZY3B8N3M4T5V6W7X8Y9Z0V1", "copy"},
                   {"01HZY3B8N3M4T5V6W7X8Y9Z0ZZ", "not-a-ulid", "inPlace"}}},
  };
  publish(list);
  // Profile 0 exists here without a name: it keeps its id and takes the list's name.
  ASSERT_TRUE(keychain->set("main-seed", codec::encode_base64url(seed)));
  const auto zero = wait(create_profile(state, "", false)).value().record;

  const json answer = restore(state, {"phone", std::nullopt, false});
  EXPECT_EQ(answer["source"], "rendezvous");
  EXPECT_EQ(answer["kind"], "main");
  const auto profiles = state->prefs().profiles;
  // The existing profile 0 stays in front and profile 2 is added behind it, although the list has
  // them the other way round.
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].id, zero.id);
  EXPECT_EQ(profiles[0].name, "zero");
  EXPECT_EQ(profiles[1].n, 2u);
  EXPECT_EQ(profiles[1].tag, profile_tag(main_profile_seed(seed, 2).view()));

  // The first server once per device: profile 2 took it, so profile 0's entry is skipped.
  ASSERT_EQ(answer["servers"].size(), 1u);
  EXPECT_EQ(answer["servers"][0]["url"], server.url());
  EXPECT_EQ(answer["servers"][0]["profile"], profiles[1].id);
  // Only the address that did not answer is reported. The ftp entry was refused as a URL and
  // appears neither here nor among the servers.
  ASSERT_EQ(answer["unreachable"].size(), 1u);
  EXPECT_EQ(answer["unreachable"][0]["url"], closed);
  EXPECT_EQ(answer["unreachable"][0]["username"], "gone");
  EXPECT_EQ(answer["unreachable"][0]["profile"], zero.id);

  ASSERT_EQ(answer["vaults"].size(), 2u);
  // The vault finds its server through the server id among profile 0's entries, even though the
  // log-in on that server went to profile 2.
  EXPECT_EQ(answer["vaults"][0],
            (json{{"vault", "01HZY3B8N3M4T5V6W7X8Y9Z0V1"}, {"server", server.url()}, {"serverName", "home"},
                  {"name", nullptr}, {"mode", "copy"}, {"profile", zero.id}, {"available", false}, {"kept", false}}));
  EXPECT_EQ(answer["vaults"][1]["server"], nullptr);  // no server of the profile has that id
  EXPECT_EQ(answer["vaults"][1]["available"], false);
  // Once for the whole restore, not once per profile or server.
  EXPECT_EQ(refreshed, 1);

  const auto recorded = state->prefs().account_lists.at("main");
  // Not an exact match: the sync that the restore starts may store a changed list under a higher
  // version.
  EXPECT_GE(recorded.version, 31u);
  // The token is filed under the URL without the slash that the list had.
  EXPECT_TRUE(entry(token_entry(server.url())));
}

TEST_F(Restore, AnOwnListReusesOnlyAProfileWhoseSeedIsThisOne) {
  AccountList list;
  list.version = 4;
  // No profile carries a number, which makes this an own list. An own phrase has one profile, so
  // the second entry is dropped.
  list.profiles = {ListProfile{std::nullopt, "solo", {}, {}}, ListProfile{std::nullopt, "ignored", {}, {}}};
  publish(list);
  auto state = empty_device();
  // A profile with the same four-character tag but another seed stays its own.
  const std::string tag = profile_tag(seed);
  const std::string stranger = "01HZY3B8N3M4T5V6W7X8Y9Z0S1";
  change_prefs(*state, [&](Prefs& p) { p.profiles.push_back({stranger, std::nullopt, "other", tag, PhraseKind::own}); });
  keep(profile_seed_entry(stranger), codec::encode_base64url(testing::new_seed()));

  const json first = restore(state, {"phone", std::nullopt, false});
  EXPECT_EQ(first["kind"], "own");
  ASSERT_EQ(first["profiles"].size(), 1u);
  const std::string id = first["profiles"][0]["id"];
  EXPECT_NE(id, stranger);
  EXPECT_EQ(first["profiles"][0]["name"], "solo");
  EXPECT_EQ(entry(profile_seed_entry(id)), codec::encode_base64url(seed));
  EXPECT_NE(entry(profile_seed_entry(stranger)), codec::encode_base64url(seed));
  // An own phrase's seed goes into its profile's entry and leaves the main entry free for a main
  // phrase.
  EXPECT_FALSE(entry("main-seed"));

  // Restored again: found by its tag and seed, the same id.
  EXPECT_EQ(restore(state, {"phone", std::nullopt, false})["profiles"][0]["id"], id);
  // The stranger and "solo": the second restore added nothing.
  EXPECT_EQ(state->prefs().profiles.size(), 2u);
  EXPECT_TRUE(state->prefs().account_lists.contains("own:" + id));
}

}  // namespace
}  // namespace nimbrel::app
