// Moving accounts made before profiles onto profile 0, against the fake server.
#include <gtest/gtest.h>

#include "app/profiles/account_list_migration.h"
#include "app/servers/tests/servers_fixture.h"
#include "testing/closed_port.h"
#include "testing/fakeserver/auth_routes.h"
#include "testing/log_capture.h"

namespace nimbrel::app::testing {
namespace {

// Runs the migration of stored server records onto profiles and reads the result back from the
// preferences. A record that names no profile is a candidate: the migration logs in to its server,
// moves the account to profile 0's key and writes that profile's id into the record. Profile 0 is
// created if it is missing and reused if it is there. An account that cannot be moved stays as it
// was, so running the migration again is part of normal use.
struct Migration : ServersFixture {
  std::size_t migrate() {
    auto moved = wait(migrate_accounts_to_profiles(state));
    EXPECT_TRUE(moved) << (moved ? "" : moved.error().message());
    // No test expects 99, so a failed run also shows up as a wrong count.
    return moved.value_or(99);
  }
  ServerRecord account(std::string url, std::string username) {
    ServerRecord record = server_record(std::move(url), fake_server_id);
    record.username = std::move(username);
    return record;
  }
};

TEST_F(Migration, NothingToMoveOrNoMainSeedMovesNothing) {
  Prefs prefs;
  ServerRecord named = account(server.url(), "ada");
  named.profile = "01HZX3Q7N7B0V5Y8K4W2C6M9Q0";  // names a profile that is not there: left alone
  prefs.servers = {named};
  start(prefs);
  EXPECT_EQ(migrate(), 0u);
  EXPECT_TRUE(state->prefs().profiles.empty());

  ASSERT_TRUE(keychain->remove(std::string(main_seed_entry)));
  // This record names no profile and could be moved, so only the missing main seed holds it back.
  ASSERT_TRUE(change_prefs(*state, [&](Prefs& p) { p.servers = {account(server.url(), "ada")}; }));
  EXPECT_EQ(migrate(), 0u);
  EXPECT_TRUE(state->prefs().profiles.empty());
}

TEST_F(Migration, AccountsMoveToANewProfileZeroNamedAfterTheFirst) {
  nimbrel::testing::LogCapture logs({{log::Level::warn, "nimbrel_lib::profiles"}});
  fakeserver::add_account(server, "ada", server_identity_pub());
  nimbrel::testing::ClosedPort closed;
  // Nothing answers at this address, so bob's account fails while ada's moves.
  const std::string gone = "http://127.0.0.1:" + std::to_string(closed.port());
  Prefs prefs;
  ServerRecord other = account(gone, "bob");
  other.server_id = *codec::Ulid::parse("01HZX3Q7N7B0V5Y8K4W2C6M9SW");  // one id, one server
  prefs.servers = {account(server.url(), "ada"), other};
  start(prefs);
  // The result counts accounts moved, not accounts tried: one of two here.
  EXPECT_EQ(migrate(), 1u);
  const Prefs after = state->prefs();
  ASSERT_EQ(after.profiles.size(), 1u);
  EXPECT_EQ(after.profiles[0].n, 0u);
  EXPECT_EQ(after.profiles[0].name, "ada");
  // Searched by URL because storing a log-in puts its record at the end of the list, so positions
  // change.
  const auto moved = std::find_if(after.servers.begin(), after.servers.end(),
                                  [&](const ServerRecord& s) { return s.url == server.url(); });
  ASSERT_NE(moved, after.servers.end());
  EXPECT_EQ(moved->profile, after.profiles[0].id);
  // The log is checked only when the capture can see these events.
  if (logs.ok()) {
    EXPECT_EQ(logs.count({"profile migration not done yet", gone}), 1);
  }

  // The one that failed is tried again, onto the same profile.
  EXPECT_EQ(migrate(), 0u);
  EXPECT_EQ(state->prefs().profiles.size(), 1u);
}

TEST_F(Migration, AnExistingProfileZeroIsUsedAsItIs) {
  fakeserver::add_account(server, "ada", server_identity_pub());
  Prefs prefs;
  prefs.profiles = {ProfileRecord{"01HZX3Q7N7B0V5Y8K4W2C6M9P0", 0u, "", "TAG0", PhraseKind::main}};
  prefs.servers = {account(server.url(), "ada")};
  start(prefs);
  EXPECT_EQ(migrate(), 1u);
  // One profile before and one after: no second profile 0 was made, although the existing one has
  // no name.
  EXPECT_EQ(state->prefs().profiles.size(), 1u);
  EXPECT_EQ(state->prefs().servers.at(0).profile, "01HZX3Q7N7B0V5Y8K4W2C6M9P0");
}

}  // namespace
}  // namespace nimbrel::app::testing
