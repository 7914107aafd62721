// Logging in as a profile, the log-in store, the key move and the one-account rule, against
// the fake server.
#include "app/profiles/profile_login.h"

#include <gtest/gtest.h>

#include "app/profiles/profile_key_move.h"
#include "app/servers/tests/servers_fixture.h"
#include "app/startup/state_construction.h"
#include "testing/log_capture.h"

namespace nimbrel::app::testing {
namespace {

using fakeserver::Fault;
using nlohmann::json;

// Logs in to the fake server as one of three profiles and checks what is stored on the device and
// what was sent. A log-in signs with the profile's key; for profile 0 a refusal leads to a second
// log-in with the older per-server key, followed by a re-key that moves the account. The answer is
// then stored as a server record, a token in the keychain and a server status. The last test
// checks the rule that a server holds the account of one profile only.
const ProfileRecord profile0{"01HZX3Q7N7B0V5Y8K4W2C6M9P0", 0u, "", "", PhraseKind::main};
const ProfileRecord profile1{"01HZX3Q7N7B0V5Y8K4W2C6M9P1", 1u, "bob", "", PhraseKind::main};
// An own profile has no number, since its seed is stored under its own entry and not derived from
// the main seed.
const ProfileRecord own{"01HZX3Q7N7B0V5Y8K4W2C6M9P2", std::nullopt, "eve", "", PhraseKind::own};

struct ProfileLoginTest : ServersFixture {
  ProfileLoginTest() {
    Prefs prefs;
    prefs.profiles = {profile0, profile1, own};
    start(std::move(prefs));
    // Seed 70 comes back where the tests register an account for this profile, and the two must
    // match for the log-in to be accepted.
    EXPECT_TRUE(keychain->set(profile_seed_entry(own.id), seed_text(70)));
  }
  Result<ServerRecord, ShellError> login(const ProfileRecord& profile, std::string url = {}) {
    return wait(login_with_profile(state, url.empty() ? server.url() : url, "laptop", profile));
  }
  int rekeys() {
    int n = 0;
    fakeserver::with_fake_auth(server, [&](fakeserver::FakeAuth& auth, fakeserver::Model&) { n = auth.rekeys; });
    return n;
  }
  // Reads the file and not the state, so a check against it shows that the change was written to
  // disk.
  Prefs stored() { return *nimbrel::json::from_text<Prefs>(read_file(dir / "prefs.json")); }
};

TEST_F(ProfileLoginTest, ALogInIsStoredUnderTheTrimmedUrlAndNamesTheProfile) {
  const std::string user = fakeserver::add_account(server, "ada", main_profile_pub(0));
  // Both slashes must go, since the record, the token entry and the server status are all looked
  // up by the trimmed URL.
  auto record = login(profile0, server.url() + "//");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->url, server.url());
  EXPECT_EQ(record->server_id.to_string(), fake_server_id);
  EXPECT_EQ(record->name, "home");
  EXPECT_EQ(record->username, "ada");
  EXPECT_EQ(record->tag, tag_of(main_profile_pub(0)));
  EXPECT_EQ(record->profile, profile0.id);
  EXPECT_EQ(record->device_id->to_string(), fakeserver::devices_of(server, user).at(0).device_id);
  EXPECT_TRUE(entry("token:" + server.url()));
  EXPECT_EQ(stored().servers, std::vector<ServerRecord>{*record});
  EXPECT_EQ(stored().profiles[0].name, "ada");  // the unnamed profile took the account's name
  EXPECT_EQ(state->server_state(server.url()), ServerStatus::ok);
}

TEST_F(ProfileLoginTest, StoringReplacesTheRecordOfTheUrlAtTheEnd) {
  // The records share one server id on purpose: a record is replaced by its URL, and going by id
  // would remove the other two as well.
  ServerRecord a = server_record("https://a.example", fake_server_id), b = server_record("https://b.example", fake_server_id);
  ServerRecord mine = server_record(server.url(), fake_server_id);
  mine.profile = own.id;
  mine.tag = "OLD1";
  ASSERT_TRUE(change_prefs(*state, [&](Prefs& prefs) { prefs.servers = {mine, a, b}; }));
  // The user name is a number, not text, so it is stored as empty. There is no public key to make
  // a tag from either.
  const LoginAnswer answer{"tok", *codec::Ulid::parse(fake_server_id), json{{"username", 5}}, json::object()};
  auto record = wait(store_server_login(state, server.url() + "/", {*codec::Ulid::parse(fake_server_id), "home"},
                                        answer, std::nullopt));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->username, "");
  EXPECT_EQ(record->tag, std::nullopt);
  EXPECT_EQ(record->profile, std::nullopt);  // nothing of the earlier record survives
  // The list was mine, a, b. The old record is removed and the new one goes to the end.
  EXPECT_EQ(stored().servers, (std::vector<ServerRecord>{a, b, *record}));
  EXPECT_EQ(entry("token:" + server.url()), "tok");
}

TEST_F(ProfileLoginTest, OwnAndOtherProfilesGetTheRefusalUnchanged) {
  // The account sits under the older per-server key, which these two profiles must not fall back
  // to. If they did, the account would be moved to the wrong profile.
  fakeserver::add_account(server, "ada", server_identity_pub());
  for (const ProfileRecord* profile : {&own, &profile1}) {
    auto refused = login(*profile);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::unauthorized);
  }
  EXPECT_EQ(rekeys(), 0);
  // Neither a completed re-key nor an attempt at one.
  EXPECT_TRUE(sent("/auth/rekey").empty());
  ASSERT_TRUE(keychain->remove(profile_seed_entry(own.id)));
  // Without its seed the profile has no key to log in with, so the error is about the device and
  // not the server's refusal.
  EXPECT_EQ(code_and_message(login(own).error()), "not_found: this profile's phrase is not on this device");
}

TEST_F(ProfileLoginTest, ProfileZeroMovesAnOlderAccountToItsKeyOnce) {
  const std::string user = fakeserver::add_account(server, "ada", server_identity_pub());
  nimbrel::testing::LogCapture logs({{log::Level::info, profiles_log_target}});
  auto record = login(profile0);
  ASSERT_TRUE(record) << record.error();
  // The profile's key was refused, the older key was accepted, and one re-key followed.
  EXPECT_EQ(rekeys(), 1);
  EXPECT_EQ(fakeserver::account_named(server, "ada")->identity_pub, main_profile_pub(0));
  EXPECT_EQ(record->profile, profile0.id);
  EXPECT_EQ(record->username, "ada");
  // The stored token and device are the old-key log-in's, which also carried the re-key.
  std::string rekey_token;
  fakeserver::with_fake_auth(server, [&](fakeserver::FakeAuth& auth, fakeserver::Model&) { rekey_token = auth.rekey_tokens.at(0); });
  EXPECT_EQ(entry("token:" + server.url()), rekey_token);
  if (logs.ok()) {
    EXPECT_NE(logs.text().find("account moved to its profile key"), std::string::npos);
  }

  // From now on the profile's key is accepted at once.
  server.clear_log();
  ASSERT_TRUE(login(profile0));
  EXPECT_EQ(rekeys(), 1);
  EXPECT_TRUE(sent("/auth/rekey").empty());
}

TEST_F(ProfileLoginTest, AFailedMoveReturnsItsOwnError) {
  // No account at all: the old key is refused too, and that refusal is the answer.
  auto refused = login(profile0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_and_message(refused.error()), "unauthorized: no account has that identity");
  // A profile key refused as forbidden never tries the old key.
  server.inject({"POST", "/api/v1/auth/login", Fault::answer(403, R"({"error":{"code":"forbidden","message":"no","details":{}}})"), 1});
  server.clear_log();
  // Called directly, without the log-in in front, so that the requests counted below are the
  // move's own.
  auto forbidden = wait(move_account_to_profile_key(state, server_record(server.url(), fake_server_id), profile0));
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error().code, ErrorCode::forbidden);
  // One log-in request: only an unauthorized answer leads on to the older key.
  EXPECT_EQ(sent("/auth/login").size(), 1u);
  // Without a main seed the old key cannot be made.
  fakeserver::add_account(server, "ada", server_identity_pub());
  ASSERT_TRUE(keychain->set(profile_seed_entry(own.id), seed_text(70)));
  // The own profile is used because its key needs no main seed. Its log-in is refused first, and
  // the move then fails where it needs the main seed for the older key. The move itself does not
  // check for profile 0; the log-in does that.
  ASSERT_TRUE(keychain->remove(main_seed_entry));
  auto no_identity = wait(move_account_to_profile_key(state, server_record(server.url(), fake_server_id), own));
  ASSERT_FALSE(no_identity);
  EXPECT_EQ(code_and_message(no_identity.error()), "not_found: no identity on this device");
}

TEST_F(ProfileLoginTest, LoggingInAgainKeepsTheRecordsProfile) {
  fakeserver::add_account(server, "eve", pub_text(key_from(seed_text(70), "identity")));
  ServerRecord record = server_record(server.url(), fake_server_id);
  record.profile = own.id;
  ASSERT_TRUE(change_prefs(*state, [&](Prefs& prefs) { prefs.servers = {record}; }));
  // Only the URL is passed: which profile logs in, and so which seed is used, comes from the
  // stored record.
  auto again = wait(login_again(state, server.url(), "laptop"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->profile, own.id);
  EXPECT_EQ(again->username, "eve");
}

TEST_F(ProfileLoginTest, OneAccountPerServer) {
  ServerRecord held = server_record("https://a.example", fake_server_id);
  held.profile = profile1.id;
  held.name = "Home server";
  ServerRecord old = server_record("https://b.example", fake_server_id);
  ServerRecord orphan = server_record("https://c.example", fake_server_id);
  // No profile has this id, so the message further down cannot name one and uses the account's
  // user name instead.
  orphan.profile = "GONE";
  orphan.username = "carl";
  ASSERT_TRUE(change_prefs(*state, [&](Prefs& prefs) {
    prefs.profiles[1].tag = "B0B1";
    prefs.servers = {held, old, orphan};
  }));
  // Three cases that pass: the same profile again, with the slash trimmed before comparing; a
  // record that names no profile, so that profile 0 can take it over; and a server without a
  // record.
  EXPECT_TRUE(check_one_account_per_server(*state, "https://a.example/", profile1.id));
  EXPECT_TRUE(check_one_account_per_server(*state, "https://b.example", profile0.id));
  EXPECT_TRUE(check_one_account_per_server(*state, "https://x.example", profile0.id));
  auto conflict = check_one_account_per_server(*state, "https://a.example", profile0.id);
  ASSERT_FALSE(conflict);
  // The message names the server by its stored name, and the holder by profile name and tag,
  // joined with a middle dot.
  EXPECT_EQ(code_and_message(conflict.error()),
            "conflict: this device already holds an account on Home server as bob\u00b7B0B1; one account per "
            "server on a device for now");
  EXPECT_EQ(check_one_account_per_server(*state, "https://c.example", profile0.id).error().message(),
            "this device already holds an account on home as carl; one account per server on a device for now");
}

}  // namespace
}  // namespace nimbrel::app::testing
