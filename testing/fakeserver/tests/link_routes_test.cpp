/*
 * Drives the fake server's link routes over loopback HTTP with two accounts, so that one account
 * can try to reach a link the other opened. The relay test is one long sequence: each request
 * leaves state that the next expectations rely on, so its steps cannot be reordered. The second
 * test plants a link with a chosen code instead of opening one over HTTP, to pin down how a
 * percent-encoded code in the path is split and decoded.
 */
#include "testing/fakeserver/link_routes.h"

#include <httplib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nimbrel::fakeserver {
namespace {

using nlohmann::json;

struct LinkWorld {
  FakeServer server;
  std::string token, other_token;
  LinkWorld() {
    server.with_model([&](Model& m) {
      token = m.issue_token(m.add_device(m.add_user("ada"), "laptop"));
      other_token = m.issue_token(m.add_device(m.add_user("eve"), "pc"));
    });
  }
  // An empty bearer sends no Authorization header at all, which is how the joining device's
  // requests are made. Any method other than "GET" goes out as a POST, and a GET ignores the body.
  httplib::Result send(const std::string& method, const std::string& path, const std::string& bearer,
                       const json& body = nullptr) {
    httplib::Client c("127.0.0.1", server.port());
    httplib::Headers headers;
    if (!bearer.empty()) headers.emplace("Authorization", "Bearer " + bearer);
    if (method == "GET") return c.Get(path, headers);
    return c.Post(path, headers, body.dump(), "application/json");
  }
};

// A request that got no HTTP answer becomes -1, so it fails the comparison instead of
// dereferencing an empty result.
int status(const httplib::Result& r) { return r ? r->status : -1; }

// The whole relay: open, announce, learn the keys, approve, fetch.
TEST(FakeLinkRoutes, RelaysOneLink) {
  LinkWorld w;
  auto opened = w.send("POST", "/api/v1/auth/link", w.token, {{"ephemeralPub", "A"}});
  ASSERT_EQ(status(opened), 200);
  const std::string code = json::parse(opened->body)["code"];
  EXPECT_TRUE(json::parse(opened->body)["expiresAt"].is_string());
  const std::string at = "/api/v1/auth/link/" + code;

  // Nobody has announced keys yet: the opener's read and the result are 404, and a well-formed
  // approval is 409.
  EXPECT_EQ(status(w.send("GET", at, w.token)), 404);
  EXPECT_EQ(status(w.send("GET", at + "/result", "")), 404);
  EXPECT_EQ(status(w.send("POST", at + "/approve", w.token,
                          {{"sealedIdentity", "S"}, {"deviceCert", {{"devicePub", "D"}}}, {"servers", json::array()}})),
            409);
  EXPECT_EQ(status(w.send("POST", at, "", {{"devicePub", "D"}, {"ephemeralPub", "E"}})), 200);
  // The first announcement wins. "X" is refused here, and the read below still returns "D".
  EXPECT_EQ(status(w.send("POST", at, "", {{"devicePub", "X"}, {"ephemeralPub", "E"}})), 409);
  EXPECT_EQ(status(w.send("GET", at, w.other_token)), 404);  // another account's link
  auto keys = w.send("GET", at, w.token);
  ASSERT_EQ(status(keys), 200);
  EXPECT_EQ(json::parse(keys->body), (json{{"devicePub", "D"}, {"ephemeralPub", "E"}}));

  const json servers = json::array({{{"url", "https://a"}, {"username", "ada"}}});
  // The certificate must name the announced key: "other" against "D" is 400. The refusal does not
  // use up the link, since the same approval with "D" succeeds below.
  EXPECT_EQ(status(w.send("POST", at + "/approve", w.token,
                          {{"sealedIdentity", "S"}, {"deviceCert", {{"devicePub", "other"}}}, {"servers", servers}})),
            400);
  EXPECT_EQ(status(w.send("POST", at + "/approve", w.other_token,
                          {{"sealedIdentity", "S"}, {"deviceCert", {{"devicePub", "D"}}}, {"servers", servers}})),
            404);
  EXPECT_EQ(status(w.send("POST", at + "/approve", w.token,
                          {{"sealedIdentity", "S"}, {"deviceCert", {{"devicePub", "D"}}}, {"servers", servers},
                           {"sealedHistory", "H"}})),
            200);
  auto result = w.send("GET", at + "/result", "");
  ASSERT_EQ(status(result), 200);
  EXPECT_EQ(json::parse(result->body), (json{{"sealedIdentity", "S"}, {"servers", servers}, {"sealedHistory", "H"}}));
}

TEST(FakeLinkRoutes, CodesAreReadAsOneSegmentAsSent) {
  LinkWorld w;
  Caller opener;
  w.server.with_model([&](Model& m) { opener = *m.caller_of(w.token); });
  add_link(w.server, opener, "A", "a/b?..");
  // %2F and %3F decode to "/" and "?", so this single segment names the planted code "a/b?..".
  EXPECT_EQ(status(w.send("POST", "/api/v1/auth/link/a%2Fb%3F..", "", {{"devicePub", "D"}, {"ephemeralPub", "E"}})), 200);
  EXPECT_EQ(status(w.send("GET", "/api/v1/auth/link/a%2Fb%3F..", w.token)), 200);
  // A raw slash makes two segments, "a" and "b%3F..", and no link answers there.
  EXPECT_EQ(status(w.send("GET", "/api/v1/auth/link/a/b%3F..", w.token)), 404);
  with_fake_links(w.server, [](FakeLinks& links) {
    EXPECT_EQ(links.raw_paths.front(), "/api/v1/auth/link/a%2Fb%3F..");
  });
}

}  // namespace
}  // namespace nimbrel::fakeserver
