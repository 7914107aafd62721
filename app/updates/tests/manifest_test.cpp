/*
 * Checks how the version answer and the release list of a server become one manifest, by running
 * read_release_manifest against a fake server whose answers each case replaces. The two answers
 * fail differently: a version answer that does not read is an error, while a release list that
 * does not read gives a manifest with no releases. An answer over the size cap or one that stalls
 * is an error again, with the code unavailable. Each test makes its own server, so the requests it
 * records belong to that test alone.
 */
#include "app/updates/manifest.h"

#include <gtest/gtest.h>

#include "app/updates/tests/update_fixture.h"

namespace nimbrel::app::updates {
namespace {

using testing::UpdateFixture;

class Manifest : public UpdateFixture {};

TEST_F(Manifest, VersionAnswersThatDoNotReadFailTheServer) {
  fakeserver::FakeServer server;
  auto state = make_state({{"A", server.url()}});
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string error;  // prefix of the message
  };
  // The bodies fail at different stages, and the message shows which. A wrong shape is reported
  // under "A: /version:", with the server's name; "2.1" has the right shape and fails later, as a
  // version, without that prefix. For 401 the message is the one in the server's error body, while
  // the 500, whose body is no JSON, gets a text made from the status.
  const std::vector<Case> cases = {
      {"empty", 200, "", "A: /version: invalid type: null, expected struct VersionInfo"},
      {"HTML", 200, "<html>hi</html>", "A: /version: invalid type: string"},
      {"channel beta", 200, R"({"version":"1.0.0","channel":"beta","appSupport":{"min":"0.1","max":"0.9"}})",
       "A: /version: unknown variant"},
      {"two-part version", 200, R"({"version":"2.1","channel":"stable","appSupport":{"min":"0.1","max":"0.9"}})",
       "version: not a version: 2.1"},
      {"four elements", 200, R"(["1.0.0","stable",{"min":"0.1","max":"0.9"},1])",
       "A: /version: invalid length 4, expected fewer elements in array"},
      {"duplicate key", 200,
       R"({"version":"1.0.0","version":"1.0.0","channel":"stable","appSupport":{"min":"0.1","max":"0.9"}})",
       "A: /version: duplicate field `version`"},
      {"401", 401, R"({"error":{"code":"unauthorized","message":"who are you","details":null}})", "who are you"},
      {"500", 500, "oops", "the server answered 500"},
      {"nested too deeply", 200, R"({"version":"1.0.0","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       "the server's answer is nested too deeply"},
  };
  for (const Case& c : cases) {
    fakeserver::set_update_answers(server, [&](fakeserver::UpdateAnswers& a) {
      a.version_status = c.status;
      a.version_body = c.body;
    });
    auto answer = f_.wait(read_release_manifest(state, server.url(), "A"));
    ASSERT_FALSE(answer) << c.name;
    // Only the start is compared, so a case need not spell out any detail that follows it.
    EXPECT_TRUE(answer.error().message().starts_with(c.error)) << c.name << ": " << answer.error().message();
  }
  // The release list is asked for only once the version answer has read: here for 2.1 alone.
  int lists = 0;
  for (const auto& request : server.requests()) lists += request.path == "/api/v1/updates/app" ? 1 : 0;
  EXPECT_EQ(lists, 1);
}

TEST_F(Manifest, ReleaseListsThatDoNotReadAreEmpty) {
  fakeserver::FakeServer server;
  auto state = make_state({{"A", server.url()}});
  const std::string target = R"({"target":"linux-x86_64","size":SIZE,"sha256":"00","signature":"s"})";
  // The size is put in as text, so that a case can hold numbers no 64-bit integer can, such as
  // 2^64.
  const auto list = [&](std::string size) {
    std::string t = target;
    t.replace(t.find("SIZE"), 4, size);
    return R"([{"version":"1.2.0","channel":"stable","date":"d","appSupportsServers":{"min":"1.0"},"targets":[)" + t +
           "]}]";
  };
  struct Case {
    std::string name;
    std::string body;
    std::size_t releases;
  };
  // Each list holds a single release, so 1 means it was read and 0 that it was dropped without
  // failing the manifest. 18446744073709551615 is 2^64 - 1, the largest size that reads; one more
  // empties the list.
  const std::vector<Case> cases = {
      {"good, notes absent", list("10"), 1},
      {"largest size", list("18446744073709551615"), 1},
      {"an object", R"({"releases":)" + list("10") + "}", 0},
      {"null", "null", 0},
      {"no signature", R"([{"version":"1.2.0","channel":"stable","date":"d","appSupportsServers":{"min":"1.0"},)"
                       R"("targets":[{"target":"linux-x86_64","size":1,"sha256":"00"}]}])",
       0},
      {"size -1", list("-1"), 0},
      {"size 1.5", list("1.5"), 0},
      {"size 2^64", list("18446744073709551616"), 0},
  };
  for (const Case& c : cases) {
    fakeserver::set_update_answers(server, [&](fakeserver::UpdateAnswers& a) {
      // The leading "v" and "+build.7" are dropped in reading, which leaves "1.4.0-rc.1" below.
      a.version_body = testing::version_answer("v1.4.0-rc.1+build.7", "0.1", "0.9");
      a.releases_body = c.body;
    });
    // The address is passed with a trailing slash: the requests must still work, and the manifest
    // must give the address back unchanged.
    auto answer = f_.wait(read_release_manifest(state, server.url() + "/", "A"));
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().message();
    EXPECT_EQ(answer->releases.size(), c.releases) << c.name;
    EXPECT_EQ(answer->version.text(), "1.4.0-rc.1");
    EXPECT_EQ(answer->app_support.max, "0.9");
    EXPECT_EQ(answer->url, server.url() + "/");
  }
  // Both the version and the list are read without sending a token.
  for (const auto& request : server.requests()) EXPECT_EQ(request.token, "");
}

TEST_F(Manifest, OversizedOrStalledAnswersFailAsUnreachable) {
  fakeserver::FakeServer server;
  auto state = make_state({{"A", server.url()}});
  fakeserver::set_update_answers(server, [](fakeserver::UpdateAnswers& a) {
    // An empty array padded with spaces to two bytes over the cap: it is valid JSON, so its size
    // alone makes it fail.
    a.releases_body = "[" + std::string(manifest_cap, ' ') + "]";
  });
  auto oversized = f_.wait(read_release_manifest(state, server.url(), "A"));
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().code, ErrorCode::unavailable);
  EXPECT_EQ(oversized.error().message(), "the server cannot be reached: the answer is larger than 16777216 bytes");

  server.inject({"GET", "/api/v1/version", fakeserver::Fault::sleep(std::chrono::seconds(2)), 1});
  UpdateTimings quick;
  // The answer is held back for 2 s, ten times this limit, so the read gives up well before it
  // comes.
  quick.stall = std::chrono::milliseconds(200);
  auto stalled = f_.wait(read_release_manifest(state, server.url(), "A", quick));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().code, ErrorCode::unavailable);
  EXPECT_TRUE(stalled.error().message().starts_with("the server cannot be reached")) << stalled.error().message();
}

}  // namespace
}  // namespace nimbrel::app::updates
