// invite_peek, server_enroll and server_login through the command table, against the fake
// server.
#include "app/commands/servers_commands.h"

#include <gtest/gtest.h>

#include "app/commands/run_command.h"
#include "app/profiles/profiles.h"
#include "app/servers/tests/servers_fixture.h"

namespace nimbrel::app::testing {
namespace {

using fakeserver::Fault;
using nlohmann::json;

// Starts the app with a known device name, which the enrolment test later looks for in the body
// sent to the server.
struct ServerCommandsTest : ServersFixture {
  ServerCommandsTest() {
    Prefs prefs;
    prefs.device_name = "laptop";
    start(std::move(prefs));
  }
  CommandResult run(std::string_view name, json args) { return wait(commands::run_command(state, name, std::move(args))); }
  // Passes a copy of `args`, because the failure message still prints them after the call. On an
  // error it returns a null JSON value, so the test records the failure and carries on.
  json ok(std::string_view name, json args) {
    auto answer = run(name, args);
    EXPECT_TRUE(answer) << name << " " << args.dump() << ": " << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }
  // Success comes back as the text "ok", so a table can list it beside error texts and an
  // unexpected success shows up as a plain string mismatch.
  std::string error(std::string_view name, json args) {
    auto answer = run(name, std::move(args));
    return answer ? "ok" : code_and_message(answer.error());
  }
  // Reads the file on disk and not the state in memory, so the assertions cover what was really
  // persisted. A file that does not decode gives empty Prefs, which a test sees as no profiles and
  // no servers.
  Prefs stored() {
    auto prefs = nimbrel::json::from_text<Prefs>(read_file(dir / "prefs.json"));
    return prefs ? *prefs : Prefs{};
  }
  // Each call registers another token with the fake server, so a test that enrols twice does so
  // with two links.
  std::string enroll_link() { return server.url() + "/enroll/" + fakeserver::add_enroll_token(server); }
  std::string invite_link(json offer = {{"vault", "Notes"}}) {
    return server.url() + "/join/" + fakeserver::add_invite(server, std::move(offer));
  }
  // Copies the body out inside the callback, so the result stays valid after the fake's state is
  // released. It is null when no enrolment has reached the server.
  json last_enrolment() {
    json body;
    fakeserver::with_fake_auth(server, [&](fakeserver::FakeAuth& auth, fakeserver::Model&) {
      body = auth.enrolment_bodies.empty() ? json() : auth.enrolment_bodies.back();
    });
    return body;
  }
};

TEST_F(ServerCommandsTest, InvitePeekShowsTheOfferWithTheServer) {
  // The offer itself claims the server is "elsewhere"; the answer must carry the address from the
  // link instead, so an offer cannot name a different server.
  const json peeked = ok("invite_peek", {{"link", invite_link({{"vault", "Notes"}, {"server", "elsewhere"}})}});
  EXPECT_EQ(peeked, (json{{"vault", "Notes"}, {"server", server.url()}}));
  // Clearing the log first makes the emptiness check below speak for the refused peek alone, not
  // for the one before it.
  server.clear_log();
  EXPECT_EQ(error("invite_peek", {{"link", enroll_link()}}), "bad_request: that is an enrollment link, not an invite");
  EXPECT_TRUE(server.requests().empty());
  // An empty body with status 200 counts as an offer without fields, so only the server is filled
  // in. A body that is JSON but not an object, such as `[1]`, is refused.
  server.inject({"GET", "/api/v1/invites/.*", Fault::answer(200, ""), 1});
  EXPECT_EQ(ok("invite_peek", {{"link", server.url() + "/join/x"}}), (json{{"server", server.url()}}));
  server.inject({"GET", "/api/v1/invites/.*", Fault::answer(200, "[1]"), 1});
  EXPECT_EQ(error("invite_peek", {{"link", server.url() + "/join/x"}}),
            "unavailable: the server's answer is not an invitation");
  EXPECT_EQ(error("invite_peek", {{"link", server.url() + "/join/unknown"}}), "not_found: no such invite");
}

// However deep a server's answer nests, the peek ends with an answer or a clear error.
TEST_F(ServerCommandsTest, InvitePeekRefusesAnswersNestedTooDeeply) {
  // The object around the arrays adds one level: 126 arrays make 127 levels and pass, while 127
  // arrays make 128 and are refused. The case of 100000 must end in the same error and not exhaust
  // the stack.
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const struct {
    std::string body;
    std::string expected;
  } cases[] = {
      {R"({"vault": )" + nested(125) + "}", "ok"},
      {R"({"vault": )" + nested(126) + "}", "ok"},
      {R"({"vault": )" + nested(127) + "}", "unavailable: the server's answer is nested too deeply"},
      {R"({"vault": )" + nested(100000) + "}", "unavailable: the server's answer is nested too deeply"},
  };
  for (const auto& c : cases) {
    server.inject({"GET", "/api/v1/invites/.*", Fault::answer(200, c.body), 1});
    // Prints the size of the body and not the body, which runs to about 200000 characters in the
    // last case.
    EXPECT_EQ(error("invite_peek", {{"link", server.url() + "/join/x"}}), c.expected) << c.body.size();
  }
}

TEST_F(ServerCommandsTest, InvitePeekSendsNothingForALinkWithoutAUsableToken) {
  server.clear_log();
  // Both links are refused before any request. Decoded, `%2e%2e%2fserver` would be `../server`,
  // which in a route points away from the invites.
  EXPECT_EQ(error("invite_peek", {{"link", server.url() + "/join/"}}), "bad_request: the link has no token");
  EXPECT_EQ(error("invite_peek", {{"link", server.url() + "/join/%2e%2e%2fserver"}}),
            "bad_request: the link's token is percent-encoded");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ServerCommandsTest, EnrollingMakesTheDefaultProfileAndStoresTheLogIn) {
  // The spaces around the name are trimmed before it is used, so the profile, the summary and the
  // request body all say "bob".
  const json summary = ok("server_enroll", {{"link", enroll_link()}, {"username", "  bob "}});
  const Prefs prefs = stored();
  ASSERT_EQ(prefs.profiles.size(), 1u);
  const ProfileRecord& profile = prefs.profiles[0];
  EXPECT_EQ(profile.name, "bob");
  EXPECT_EQ(profile.n, 0u);
  EXPECT_EQ(summary["profile"], profile.id);
  EXPECT_EQ(summary["url"], server.url());
  EXPECT_EQ(summary["username"], "bob");
  EXPECT_EQ(summary["status"], "ok");
  ASSERT_EQ(prefs.servers.size(), 1u);
  EXPECT_EQ(prefs.servers[0].profile, profile.id);
  // The token lives in the keychain under the server's address, apart from the server record in
  // the preferences.
  EXPECT_TRUE(entry("token:" + server.url()));

  const json body = last_enrolment();
  EXPECT_EQ(body["username"], "bob");
  EXPECT_EQ(body["identityPub"], main_profile_pub(0));  // profile 0's key, not a per-server one
  EXPECT_EQ(body["devicePub"], device_pub());
  EXPECT_EQ(body["deviceName"], "laptop");
  EXPECT_EQ(body["deviceCert"]["devicePub"], device_pub());
  EXPECT_EQ(fakeserver::account_named(server, "bob")->identity_pub, main_profile_pub(0));

  // The same profile may enrol again; the record is replaced, not doubled.
  ok("server_enroll", {{"link", enroll_link()}});
  // The second call gave no username, so "bob" can only come from what the first enrolment stored.
  EXPECT_EQ(last_enrolment()["username"], "bob");
  EXPECT_EQ(stored().servers.size(), 1u);
}

TEST_F(ServerCommandsTest, UserNamesByLinkKind) {
  // Seeds a profile with an empty name, so there is no stored name to fall back on when the
  // username is blank.
  ASSERT_TRUE(change_prefs(*state, [](Prefs& prefs) {
    prefs.profiles = {{"01HZX3Q7N7B0V5Y8K4W2C6M9P0", 0u, "", "AAAA", PhraseKind::main}};
  }));
  server.clear_log();
  EXPECT_EQ(error("server_enroll", {{"link", enroll_link()}, {"username", "   "}}),
            "bad_request: an enrollment link needs a username");
  EXPECT_TRUE(sent("/enroll/").empty());
  EXPECT_EQ(sent("/server").size(), 1u);  // identified before the name was missed

  // An invite needs no username: the key is left out of the body altogether, and the server picks
  // the name.
  ok("server_enroll", {{"link", invite_link()}});
  EXPECT_FALSE(last_enrolment().contains("username"));
  EXPECT_EQ(stored().profiles[0].name, "guest");  // the unnamed profile takes the server's name for it
}

TEST_F(ServerCommandsTest, EnrolmentRefusals) {
  // Without the main seed there is no identity to enrol, and that is found out before any request
  // goes out. The seed is put back below, because the remaining cases need to get past this check.
  ASSERT_TRUE(keychain->remove(main_seed_entry));
  server.clear_log();
  EXPECT_EQ(error("server_enroll", {{"link", enroll_link()}, {"username", "bob"}}),
            "not_found: create or restore an identity first");
  EXPECT_TRUE(server.requests().empty());
  ASSERT_TRUE(keychain->set(std::string(main_seed_entry), main_seed));

  EXPECT_EQ(error("server_enroll", {{"link", "https://x.example/nothing"}}), "bad_request: not an enrollment or invite link");
  EXPECT_EQ(error("server_enroll", {{"link", enroll_link()}, {"username", "bob"}, {"profile", "NOPE"}}),
            "not_found: no profile NOPE");
  // A server that refuses leaves no token and no record.
  EXPECT_EQ(error("server_enroll", {{"link", server.url() + "/enroll/unknown"}, {"username", "bob"}}),
            "not_found: no such enrollment link");
  EXPECT_FALSE(entry("token:" + server.url()));
  EXPECT_TRUE(stored().servers.empty());

  // One account per server: another profile may not enrol where profile 0 is.
  ok("server_enroll", {{"link", enroll_link()}, {"username", "bob"}});
  // The state is a parameter and not a capture, so the coroutine's own frame holds it across the
  // suspension. The result is reduced to a bool because only success matters here.
  ASSERT_TRUE(wait([](SharedState s) -> asio::awaitable<bool> {
    co_return static_cast<bool>(co_await app::create_profile(s, "eve", true));
  }(state)));
  // Relies on a new profile being appended at the end of the list.
  const std::string eve = stored().profiles.back().id;
  const std::string conflict = error("server_enroll", {{"link", enroll_link()}, {"profile", eve}});
  // Only the start of the message is compared; what follows the dot after the name is left open.
  EXPECT_TRUE(conflict.starts_with("conflict: this device already holds an account on home as bob\u00b7")) << conflict;
}

TEST_F(ServerCommandsTest, LoggingInAgainOrAsAProfile) {
  EXPECT_EQ(error("server_login", {{"url", "nimbrel.example"}}), "bad_request: a server URL starts with http:// or https://");
  server.clear_log();
  // An unknown profile is refused before the server is contacted, as the empty log shows.
  EXPECT_EQ(error("server_login", {{"url", server.url()}, {"profile", "NOPE"}}), "not_found: no profile NOPE");
  EXPECT_TRUE(server.requests().empty());

  // No record: log in as the default profile, which the server knows.
  fakeserver::add_account(server, "ada", main_profile_pub(0));
  // Spaces and trailing slashes are dropped from the address, so the token is found under the
  // plain one below. An empty profile counts as none given.
  const json first = ok("server_login", {{"url", "  " + server.url() + "//"}, {"profile", ""}});
  EXPECT_EQ(first["username"], "ada");
  const std::string token = *entry("token:" + server.url());
  // A record: logged in again with its profile; `profile` is not looked at.
  const json again = ok("server_login", {{"url", server.url() + "/"}, {"profile", "NOPE"}});
  EXPECT_EQ(again["profile"], first["profile"]);
  // A changed token proves that the second call really logged in again and did not hand back the
  // stored session.
  EXPECT_NE(*entry("token:" + server.url()), token);
  EXPECT_EQ(stored().servers.size(), 1u);
}

TEST_F(ServerCommandsTest, AServerGivingTheIdOfAServerHeldElsewhereIsRefusedBeforeAnyKeySigns) {
  // The settings hold the server's id under another address: the fake would relay to it.
  ASSERT_TRUE(change_prefs(*state, [](Prefs& prefs) {
    prefs.servers.push_back(server_record("https://home.example", std::string(fake_server_id)));
  }));
  // The account exists, so the login is not refused for want of one; what stops it is the clash of
  // server ids.
  fakeserver::add_account(server, "ada", main_profile_pub(0));
  const std::string refused = "conflict: the server at " + server.url() +
                              " gives the id of https://home.example, which this device already holds; refused";
  server.clear_log();
  EXPECT_EQ(error("server_enroll", {{"link", enroll_link()}, {"username", "bob"}}), refused);
  EXPECT_EQ(error("server_login", {{"url", server.url()}, {"profile", ""}}), refused);
  // No challenge and no enrolment request was sent, so neither command got as far as signing.
  EXPECT_TRUE(sent("/auth/challenge").empty());
  EXPECT_TRUE(sent("/enroll/").empty());
  EXPECT_FALSE(entry("token:" + server.url()));
  // The one record left is the one seeded above.
  EXPECT_EQ(stored().servers.size(), 1u);
}

}  // namespace
}  // namespace nimbrel::app::testing
