// Finding a phrase's list on the rendezvous service and on a server it has accounts on.
#include <gtest/gtest.h>

#include "app/profiles/account_list_lookup.h"
#include "app/profiles/tests/account_list_fixture.h"
#include "libs/contracts/key_derivation.h"
#include "libs/contracts/key_labels.h"
#include "testing/fakeserver/auth_routes.h"

namespace nimbrel::app {
namespace {

using testing::AccountListFixture;

// Runs the two searches for a phrase's account list against fakes: one tries the phrase's keys as
// log-ins on a server, the other asks rendezvous addresses one after another. Accounts are planted
// under keys derived from the fixture's seed, so a hit shows that the lookup derives the same
// keys. What comes back is either a list held as a sealed copy or one put together from the
// accounts found, and the tests check its source, whether it counts as an own phrase, and the
// order of its profile numbers.
class Lookup : public AccountListFixture {
 protected:
  // Two derivations: the main seed and n give the profile's seed, and that seed gives the signing
  // key. own_pub() skips the first step, so one phrase leads to different accounts as a main
  // phrase and as an own phrase.
  std::string main_profile_pub(std::uint32_t n) {
    const auto profile_seed = main_profile_seed(seed, n);
    return public_key_text(contracts::signing_key_from_seed(profile_seed.view(), contracts::identity_key_label));
  }
  std::string own_pub() { return public_key_text(contracts::signing_key_from_seed(seed, contracts::identity_key_label)); }

  // An error fails the test here and then becomes nullopt, so a test that expects an error has to
  // call the lookup itself.
  std::optional<FoundList> on_server() {
    auto state = make();
    auto found = wait(find_list_on_server(state, server.url(), crypto::SecretBuffer(seed.begin(), seed.end()), "laptop"));
    EXPECT_TRUE(found) << (found ? "" : found.error().message());
    return found ? std::move(*found) : std::nullopt;
  }
  // The version goes both into the sealed text and beside the blob, taken from the same list so
  // that the two agree.
  void hold_copy(const std::string& user_id, const AccountList& list) {
    const std::string plain = list.stored_form();
    const auto blob = seal_account_list(seed, crypto::as_bytes(plain)).value();
    fakeserver::set_account_list_copy(server, user_id, {list.version, codec::encode_base64url(blob)});
  }
  std::vector<std::optional<std::uint32_t>> numbers(const AccountList& list) {
    std::vector<std::optional<std::uint32_t>> out;
    for (const auto& p : list.profiles) out.push_back(p.n);
    return out;
  }
};

TEST_F(Lookup, MainProfilesAreFoundAcrossGapsOfFourAtMost) {
  fakeserver::add_account(server, "zero", main_profile_pub(0));
  fakeserver::add_account(server, "three", main_profile_pub(3));
  fakeserver::add_account(server, "nine", main_profile_pub(9));  // five misses (4 to 8) end the search first
  const auto found = on_server();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "server");
  EXPECT_FALSE(found->own);
  // No account holds a copy, so the list is built from the accounts that accepted a key, and such
  // a list has version 0.
  EXPECT_EQ(found->list.version, 0u);
  EXPECT_EQ(numbers(found->list), (std::vector<std::optional<std::uint32_t>>{0u, 3u}));
  const ListProfile& zero = found->list.profiles[0];
  EXPECT_EQ(zero.name, "zero");
  ASSERT_EQ(zero.servers.size(), 1u);
  EXPECT_EQ(zero.servers[0].url, server.url());
  EXPECT_EQ(zero.servers[0].username, "zero");
  // The text form of a ULID is 26 characters long.
  EXPECT_EQ(zero.servers[0].server_id.size(), 26u);
}

TEST_F(Lookup, TheCopyOfTheFirstAccountThatHoldsOneIsTaken) {
  fakeserver::add_account(server, "zero", main_profile_pub(0));
  const auto one = fakeserver::add_account(server, "one", main_profile_pub(1));
  AccountList copy;
  copy.version = 77;
  // Account "one" holds this copy while "zero" holds none, so the search must go past the first
  // account that matches. The copy names profile 4, which has no account on this server, and
  // leaves out profile 0, which has one.
  copy.profiles = {ListProfile{1, "one", {}, {}}, ListProfile{4, "four", {}, {}}};
  hold_copy(one, copy);
  const auto found = on_server();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->list.version, 77u);
  // The copy's own order comes first (1, 4). Profile 0 was found on the server but is not in the
  // copy, so it is added at the end.
  EXPECT_EQ(numbers(found->list), (std::vector<std::optional<std::uint32_t>>{1u, 4u, 0u}));
}

TEST_F(Lookup, AnOwnPhraseAndAnAccountFromBeforeProfiles) {
  {
    const auto user = fakeserver::add_account(server, "solo", own_pub());
    const auto found = on_server();
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->own);
    // An own phrase has a single profile, and it carries no number.
    EXPECT_EQ(numbers(found->list), (std::vector<std::optional<std::uint32_t>>{std::nullopt}));
    EXPECT_EQ(found->list.profiles[0].name, "solo");
    AccountList copy;
    copy.version = 5;
    copy.profiles = {ListProfile{std::nullopt, "kept", {}, {}}};
    hold_copy(user, copy);
    // The whole list is compared: the account found belongs to the unnumbered profile already in
    // the copy, so no second profile is added and the name stays "kept".
    EXPECT_EQ(on_server()->list, copy);
  }
  fakeserver::with_fake_auth(server, [](fakeserver::FakeAuth& auth, fakeserver::Model&) { auth.accounts.clear(); });
  EXPECT_EQ(on_server(), std::nullopt);  // every key refused: nothing, not an error

  auto state = make();
  // The key of an older account is derived with a label that contains the server's id, so the
  // server has to be identified before the account can be planted.
  const auto server_id = wait(identify_server(state->http, server.url())).value().id.to_string();
  fakeserver::add_account(
      server, "old",
      public_key_text(contracts::signing_key_from_seed(seed, contracts::server_identity_key_label(server_id))));
  const auto found = on_server();
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->own);
  // An account under the older per-server key is reported as profile 0 of a main phrase, not as an
  // own phrase.
  EXPECT_EQ(numbers(found->list), (std::vector<std::optional<std::uint32_t>>{0u}));
  EXPECT_EQ(found->list.profiles[0].name, "old");
}

TEST_F(Lookup, AServerThatRefusesOtherwiseEndsTheSearch) {
  // This account would be found if the log-in were answered normally. A key refused as
  // unauthorized only moves the search on to the next key, while a 403 ends it with an error.
  fakeserver::add_account(server, "zero", main_profile_pub(0));
  server.inject({"POST", "/api/v1/auth/login", fakeserver::Fault::answer(403, ""), 0});
  auto state = make();
  const auto found = wait(find_list_on_server(state, server.url(), crypto::SecretBuffer(seed.begin(), seed.end()), "laptop"));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().code, ErrorCode::forbidden);
}

TEST_F(Lookup, TheFirstAddressWhoseListOpensWins) {
  fakeserver::FakeRendezvous second;
  const auto id = testing::list_id_of(seed);
  rendezvous.plant(id, {3, rendezvous_client::Bytes(100, 7)});  // does not open
  AccountList list;
  list.version = 9;
  list.profiles = {ListProfile{std::nullopt, "solo", {}, {}}};
  const std::string plain = list.stored_form();
  // Both services hold something under the same id, so only opening the blob tells them apart.
  second.plant(id, {9, seal_account_list(seed, crypto::as_bytes(plain)).value()});
  auto state = make();
  **state->rendezvous.write() = std::vector<std::string>{"tcp://refused", rendezvous.address(), second.address()};
  const auto found = wait(find_list_on_rendezvous(state, crypto::SecretBuffer(seed.begin(), seed.end())));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "rendezvous");
  EXPECT_TRUE(found->own);  // no profile carries a number
  EXPECT_EQ(found->list, list);

  **state->rendezvous.write() = std::vector<std::string>{rendezvous.address()};
  // With only the blob that does not open left, the answer is empty and not an error.
  EXPECT_EQ(wait(find_list_on_rendezvous(state, crypto::SecretBuffer(seed.begin(), seed.end()))), std::nullopt);
}

}  // namespace
}  // namespace nimbrel::app
