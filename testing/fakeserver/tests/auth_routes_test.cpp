// The fake-only hooks of the log-in routes, as a test that runs the fake's program uses them.
#include "testing/fakeserver/auth_routes.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "platform/codec/rfc3339.h"

namespace nimbrel::fakeserver {
namespace {

using json = nlohmann::json;

TEST(FakeAuthHooks, TokensInvitesAccountsAndFaultsOverHttp) {
  FakeServer server;
  httplib::Client c("127.0.0.1", server.port());
  auto post = [&](const char* path, const json& body) { return c.Post(path, body.dump(), "application/json"); };

  const auto token = post("/_fake/enroll-tokens", {{"token", "abc"}});
  ASSERT_TRUE(token);
  EXPECT_EQ(json::parse(token->body)["token"], "abc");
  with_fake_auth(server, [](FakeAuth& auth, Model&) { EXPECT_TRUE(auth.enroll_tokens.contains("abc")); });

  const auto invite = post("/_fake/invites", {{"offer", {{"vault", "Notes"}}}});
  ASSERT_TRUE(invite);
  const std::string invite_token = json::parse(invite->body)["token"];
  const auto offer = c.Get("/api/v1/invites/" + invite_token);
  EXPECT_EQ(json::parse(offer->body), (json{{"vault", "Notes"}}));

  const std::string pub = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";
  const auto account = post("/_fake/accounts", {{"username", "ada"}, {"identityPub", pub}});
  ASSERT_TRUE(account);
  EXPECT_EQ(json::parse(account->body)["username"], "ada");
  EXPECT_EQ(json::parse(account->body)["tag"].get<std::string>().size(), 4u);
  const auto listed = json::parse(c.Get("/_fake/accounts")->body);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["identityPub"], pub);
  EXPECT_EQ(listed[0]["devices"], json::array());

  ASSERT_TRUE(post("/_fake/faults", {{"method", "GET"}, {"path", "/api/v1/server"}, {"status", 404}, {"times", 2}}));
  EXPECT_EQ(c.Get("/api/v1/server")->status, 404);
  EXPECT_EQ(c.Get("/api/v1/server")->status, 404);
  EXPECT_EQ(c.Get("/api/v1/server")->status, 200);
  ASSERT_TRUE(post("/_fake/faults", {{"method", "GET"}, {"path", "/api/v1/server"}, {"malformed", true}}));
  EXPECT_TRUE(json::parse(c.Get("/api/v1/server")->body, nullptr, false).is_discarded());
}

// A vault's invitation is a link a join step reads (the address the owner reached, /join/,
// the token) behind which the server describes the offer; an acceptance that does not enrol
// leaves it open, and one past its time is gone.
TEST(FakeAuthHooks, VaultInvitationsAreJoinLinks) {
  FakeServer server;
  std::string token, vault;
  server.with_model([&](Model& m) {
    const std::string owner = m.add_user("olga");
    token = m.issue_token(m.add_device(owner, "laptop"));
    vault = m.add_vault("Family", owner);
  });
  httplib::Client c("127.0.0.1", server.port());
  c.set_bearer_token_auth(token);
  const auto made = c.Post("/api/v1/vaults/" + vault + "/invites", json{{"mode", "member"}, {"role", "view"}}.dump(),
                           "application/json");
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status, 200) << made->body;
  const json invite = json::parse(made->body);
  const std::string id = invite["id"];
  EXPECT_EQ(invite["url"], server.url() + "/join/" + id);

  httplib::Client anyone("127.0.0.1", server.port());
  const auto offer = json::parse(anyone.Get("/api/v1/invites/" + id)->body);
  EXPECT_EQ(offer["vault"], vault);
  EXPECT_EQ(offer["vaultName"], "Family");
  EXPECT_EQ(offer["role"], "view");
  EXPECT_EQ(offer["from"].get<std::string>().rfind("olga@", 0), 0u);
  // It lasts: more than a day from now, the same in the list and behind the link.
  EXPECT_EQ(offer["expiresAt"], invite["expiresAt"]);
  const auto expires = codec::parse_rfc3339(invite["expiresAt"].get<std::string>());
  ASSERT_TRUE(expires);
  EXPECT_GT(*expires, codec::UtcTime(std::chrono::system_clock::now() + std::chrono::hours(24)));

  // A body whose certificate does not verify is refused and uses nothing up.
  EXPECT_EQ(anyone.Post("/api/v1/invites/" + id + "/accept", "{}", "application/json")->status, 401);
  EXPECT_EQ(anyone.Get("/api/v1/invites/" + id)->status, 200);

  const std::string old = add_invite(server, {{"vault", vault}, {"expiresAt", "2020-01-01T00:00:00Z"}});
  EXPECT_EQ(anyone.Get("/api/v1/invites/" + old)->status, 404);
  EXPECT_EQ(anyone.Post("/api/v1/invites/" + old + "/accept", "{}", "application/json")->status, 404);
}

// A log-in without a nonce of this server, or with a nonce given to another key, is refused;
// an enrolment link is used once.
TEST(FakeAuthHooks, NoncesAndEnrolmentTokensAreUsedOnce) {
  FakeServer server;
  httplib::Client c("127.0.0.1", server.port());
  auto post = [&](const std::string& path, const json& body) { return c.Post(path, body.dump(), "application/json"); };
  const std::string key_a = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";
  const std::string key_b = "PUAXw-hDiVqStwqnTRt-vJyYLM8kkCHq1J3g5-h4yPk";
  const std::string nonce = json::parse(post("/api/v1/auth/challenge", {{"devicePub", key_a}})->body)["nonce"];
  const auto stolen = post("/api/v1/auth/login", {{"devicePub", key_b}, {"nonce", nonce}});
  EXPECT_EQ(stolen->status, 401);
  const auto replay = post("/api/v1/auth/login", {{"devicePub", key_a}, {"nonce", nonce}});
  EXPECT_EQ(replay->status, 401);  // the first try used it up

  add_enroll_token(server, "once");
  EXPECT_EQ(post("/api/v1/enroll/once", json::object())->status, 400);
  EXPECT_EQ(post("/api/v1/enroll/once", json::object())->status, 404);
}

}  // namespace
}  // namespace nimbrel::fakeserver
