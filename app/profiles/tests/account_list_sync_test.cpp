// One run of the account-list sync against the fake server and the fake rendezvous service.
#include <gtest/gtest.h>

#include "app/profiles/account_list_sync.h"
#include "app/profiles/tests/account_list_fixture.h"
#include "testing/log_capture.h"

namespace nimbrel::app {
namespace {

using testing::AccountListFixture;

std::uint64_t puts_to(fakeserver::FakeServer& server) { return server.stats("PUT", "/api/v1/account-list").requests; }

TEST_F(AccountListFixture, ARunStoresTheListEverywhereAndRecordsIt) {
  auto state = device();
  ASSERT_TRUE(wait(sync_account_lists(state)));
  const auto entry = state->prefs().account_lists.at("main");
  EXPECT_GT(entry.version, 1'700'000'000'000u);  // the clock in milliseconds
  EXPECT_EQ(entry.hash.size(), 64u);

  const auto on_server = server_copy();
  ASSERT_TRUE(on_server);
  EXPECT_EQ(on_server->version, entry.version);
  ASSERT_EQ(on_server->profiles.size(), 1u);
  EXPECT_EQ(on_server->profiles[0].n, 0u);
  EXPECT_EQ(on_server->profiles[0].servers,
            (std::vector<ListServer>{{server.url(), std::string(server_id), "ada"}}));
  EXPECT_EQ(rendezvous_copy(seed), on_server);
  EXPECT_EQ(AccountList::from_value(entry.cached).value(), *on_server);
  EXPECT_EQ(account_list_hash(*on_server), entry.hash);

  // Nothing changed: the same version, no PUT to a server that has it, the rendezvous again.
  const auto datagrams = rendezvous.datagrams();
  ASSERT_TRUE(wait(sync_account_lists(state)));
  EXPECT_EQ(state->prefs().account_lists.at("main").version, entry.version);
  EXPECT_EQ(puts_to(server), 1u);
  EXPECT_GT(rendezvous.datagrams(), datagrams);

  // A server that lost its copy gets it again with the same version.
  server.with_model([&](fakeserver::Model&) { server.extension<fakeserver::AccountListCopies>().by_user.clear(); });
  ASSERT_TRUE(wait(sync_account_lists(state)));
  EXPECT_EQ(server_copy()->version, entry.version);
}

TEST_F(AccountListFixture, ANewerCopyOnAServerFlowsIntoTheList) {
  auto state = device();
  AccountList remote;
  remote.version = 4'000'000'000'000;
  remote.profiles = {ListProfile{0, "ann", {}, {}}, ListProfile{5, "five", {{"https://far", "01HZY3B8N3M4T5V6W7X8Y9Z0FF", "f"}}, {}}};
  const std::string plain = remote.stored_form();
  const auto blob = seal_account_list(seed, crypto::as_bytes(plain)).value();
  fakeserver::set_account_list_copy(server, user, {remote.version, codec::encode_base64url(blob)});

  ASSERT_TRUE(wait(sync_account_lists(state)));
  const auto entry = state->prefs().account_lists.at("main");
  EXPECT_EQ(entry.version, remote.version + 1);  // changed, and above the clock's reading
  const auto stored = server_copy();
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->profiles.size(), 2u);
  EXPECT_EQ(stored->profiles[1].name, "five");
  EXPECT_EQ(stored->profiles[1].servers.at(0).url, "https://far");
}

TEST_F(AccountListFixture, WhatARunSkips) {
  // No seed at all: nothing is written.
  {
    auto state = make();
    ASSERT_TRUE(wait(sync_account_lists(state)));
    EXPECT_TRUE(state->prefs().account_lists.empty());
  }
  // A main seed without a main profile, and an own profile whose seed is gone.
  keep("main-seed", codec::encode_base64url(seed));
  Prefs prefs;
  prefs.profiles = {ProfileRecord{"01HZY3B8N3M4T5V6W7X8Y9Z0P1", std::nullopt, "own", "TAG1", PhraseKind::own}};
  auto state = make(prefs);
  **state->rendezvous.write() = std::vector<std::string>{rendezvous.address()};
  ASSERT_TRUE(wait(sync_account_lists(state)));
  EXPECT_TRUE(state->prefs().account_lists.empty());
  EXPECT_EQ(rendezvous.datagrams(), 0u);

  // The own profile's seed written with padding ends the run.
  keep(profile_seed_entry("01HZY3B8N3M4T5V6W7X8Y9Z0P1"), codec::encode_base64url(seed) + "=");
  EXPECT_EQ(wait(sync_account_lists(state)).error(), ShellError::bad_request("not base64url"));
  // A main seed of another size.
  keep("main-seed", codec::encode_base64url(crypto::ByteBuffer(16, 1)));
  EXPECT_EQ(wait(sync_account_lists(state)).error(), ShellError::internal("seed size"));
}

TEST_F(AccountListFixture, AnOwnProfileHasItsOwnListUnderItsOwnSeed) {
  const auto own_seed = testing::new_seed();
  const std::string own_id = "01HZY3B8N3M4T5V6W7X8Y9Z0P1";
  keep(profile_seed_entry(own_id), codec::encode_base64url(own_seed));
  keep(token_entry(server.url()), token);
  Prefs prefs;
  prefs.profiles = {ProfileRecord{own_id, std::nullopt, "solo", "TAG1", PhraseKind::own}};
  ServerRecord record = testing::server_record(server.url(), server_id);
  record.profile = own_id;
  prefs.servers = {record};
  auto state = make(prefs);
  **state->rendezvous.write() = std::vector<std::string>{rendezvous.address()};
  ASSERT_TRUE(wait(sync_account_lists(state)));
  const auto list = rendezvous_copy(own_seed);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->profiles.size(), 1u);
  EXPECT_EQ(list->profiles[0].n, std::nullopt);
  EXPECT_EQ(list->profiles[0].name, "solo");
  EXPECT_TRUE(state->prefs().account_lists.contains("own:" + own_id));
}

TEST_F(AccountListFixture, FailuresAtAServerOrAnAddressAreLoggedAndTheRunGoesOn) {
  nimbrel::testing::LogCapture logs({{log::Level::debug, "nimbrel_lib::profiles"}});
  if (!logs.ok()) GTEST_SKIP() << "debug events of nimbrel_lib::profiles are filtered out";
  auto state = device();
  **state->rendezvous.write() = std::vector<std::string>{"tcp://nowhere", rendezvous.address()};
  server.inject({"GET", "/api/v1/account-list", fakeserver::Fault::answer(500, ""), 1});
  ASSERT_TRUE(wait(sync_account_lists(state)));
  EXPECT_TRUE(logs.holds("account list not read"));
  EXPECT_TRUE(logs.holds("account list not written"));
  EXPECT_EQ(puts_to(server), 0u);  // a server that could not be read is not written
  EXPECT_TRUE(rendezvous_copy(seed));

  // A conflict answer is taken quietly.
  const int unwritten = logs.count({"account list not written"});
  server.inject({"PUT", "/api/v1/account-list", fakeserver::Fault::answer(409, ""), 1});
  ASSERT_TRUE(wait(sync_account_lists(state)));
  EXPECT_EQ(puts_to(server), 1u);
  EXPECT_EQ(logs.count({"account list not written"}), unwritten + 1);  // the bad address only
}

TEST_F(AccountListFixture, TheStartedSyncOfAHeadlessRunEndsBeforeItReturns) {
  auto state = device(/*headless=*/true);
  wait(spawn_account_list_sync(state));
  EXPECT_TRUE(server_copy());
}

}  // namespace
}  // namespace nimbrel::app
