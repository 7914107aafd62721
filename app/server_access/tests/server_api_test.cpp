/*
 * Checks the helpers that need no network (URL normalising, route lookup, reading an answer)
 * directly, and the coroutines against an httplib server on a loopback port. SetUp gives each
 * fixture test its own listener and app state. A test puts a token into the keychain, sometimes a
 * route into the tunnel table, and makes the call on the calling thread with f_.wait. What it then
 * compares is the answer, the status recorded for the URL and the number of requests that arrived,
 * which tells a refusal before sending from one by the server.
 */
#include "app/server_access/server_api.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "testing/closed_port.h"
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <httplib.h>

#include "app/state/tests/state_test_support.h"

namespace nimbrel::app {
namespace {

using namespace testing;

// The same two texts are spelled out again for the records in
// LoadingServerEndpointsSkipsServersWithoutToken; they have to stay in step, or the lookups by id
// there find nothing.
const codec::Ulid server_a_id = ulid("01H0000000000000000000000A");
const codec::Ulid server_b = ulid("01H0000000000000000000000B");

TEST(ServerUrl, NormalisingRemovesEveryTrailingSlashAndNothingElse) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://a.example", "https://a.example"},
      {"https://a.example/", "https://a.example"},
      {"https://a.example///", "https://a.example"},
      {"https://a.example/x/", "https://a.example/x"},
      {"/", ""},
      {"///", ""},
      {"", ""},
      {"https://a.example/\xC3\xA9//", "https://a.example/\xC3\xA9"},  // é stays whole
      {" https://a.example/ ", " https://a.example/ "},
  };
  for (const auto& [url, normalised] : cases) EXPECT_EQ(normalize_server_url(url), normalised) << url;
}

TEST(ServerUrl, RoutesAreLookedUpByTheNormalisedUrl) {
  RouteTable routes;
  (*routes.write())->emplace("https://a.example", "http://10.0.0.1:8080");
  EXPECT_EQ(api_base(routes, "https://a.example"), "http://10.0.0.1:8080");
  EXPECT_EQ(api_base(routes, "https://a.example//"), "http://10.0.0.1:8080");
  EXPECT_EQ(api_base(routes, "https://b.example/"), "https://b.example");
  EXPECT_TRUE(has_route(routes, "https://a.example/"));
  EXPECT_FALSE(has_route(routes, "https://b.example"));

  poison(routes);
  EXPECT_EQ(api_base(routes, "https://a.example/"), "https://a.example");
  EXPECT_FALSE(has_route(routes, "https://a.example"));
}

using nimbrel::testing::ClosedPort;

// A server's API on 127.0.0.1: /api/v1/echo tells what arrived, /api/v1/answer/{status}/{body}
// answers with that status and one of a few bodies.
class ServerApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs on a thread of the server, hence the atomic counter. Counting comes before the reply is
    // written, so a test that has its answer also sees the hit.
    auto echo = [this](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      // The target is the request line's as it arrived, with the query still encoded; that lets a
      // test see that "a%20b" was neither decoded nor encoded a second time.
      const nlohmann::json seen = {{"method", req.method},
                                   {"target", req.target},
                                   {"authorization", req.get_header_value("Authorization")},
                                   {"contentType", req.get_header_value("Content-Type")},
                                   {"body", req.body}};
      res.set_content(seen.dump(), "application/json");
    };
    server_.Get("/api/v1/echo", echo);
    server_.Post("/api/v1/echo", echo);
    // Leaves hits_ alone on purpose of the count: the Location leads to echo, which does raise it,
    // so a count of 0 after this answer means that the redirect was not followed.
    server_.Post("/api/v1/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", "/api/v1/echo");
    });
    // The two captures are the status and the name of a body: /answer/404/notfound answers 404
    // with the not_found error object. A name missing from the table throws in at() instead of
    // passing for an empty answer.
    server_.Get(R"(/api/v1/answer/(\d+)/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      res.status = std::stoi(req.matches[1]);
      const std::string kind = req.matches[2];
      const std::map<std::string, std::string> bodies = {
          {"empty", ""},
          {"blank", " \r\n\t "},
          {"json", R"({"ok": true, "n": [1, 2]})"},
          {"text", "not json"},
          {"latin1", "caf\xE9"},
          {"html", "<html><body>slow down</body></html>"},
          {"unauthorized", R"({"error": {"code": "unauthorized", "message": "session ended"}})"},
          {"notfound", R"({"error": {"code": "not_found", "message": "gone", "details": {"what": "x"}}})"},
      };
      // Even the plain text and the HTML go out as application/json, so the reader has to find out
      // from the body itself whether it is JSON.
      res.set_content(bodies.at(kind), "application/json");
    });
    // One request per connection: an idle kept-alive connection would hold up stop().
    server_.set_keep_alive_max_count(1);
    // Binding comes before the thread starts because base_ needs the port the system picked. The
    // loop after it waits for the listener, so that no test sends to a server still starting up.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    state_ = f_.make();
  }
  void TearDown() override {
    // The order matters: listen_after_bind returns only once the server is stopped, so joining
    // first would wait forever. Without the join, destroying a running std::thread would end the
    // whole process.
    server_.stop();
    thread_.join();
  }

  void set_token(std::string_view server_url, std::string_view token) {
    // A failed ASSERT in a helper leaves the helper alone; the test that called it carries on and
    // fails again at its own checks.
    ASSERT_TRUE(f_.keychain->set(token_entry(server_url), token));
  }
  Result<nlohmann::json, ShellError> send(std::string url, std::string method, std::string path,
                                          std::optional<nlohmann::json> body = {}) {
    // Blocks until the coroutine is done, by which time the outcome is recorded too; a test may
    // read server_state right after it.
    return f_.wait(api_send(state_, std::move(url), std::move(method), std::move(path), std::move(body)));
  }

  // Declared first and therefore destroyed last, after the state_ that its make() built.
  StateFixture f_;
  std::shared_ptr<AppState> state_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string base_;
  std::atomic<int> hits_{0};
};

TEST_F(ServerApi, SessionTokensAreNamedAfterTheNormalisedUrl) {
  set_token("https://a.example", "tok-a");
  set_token("", "tok-slashes");
  // The entry was stored under the URL without slashes; three of them at the end still lead to it.
  EXPECT_EQ(f_.wait(session_token(state_, "https://a.example///")), "tok-a");
  EXPECT_EQ(f_.wait(session_token(state_, "//")), "tok-slashes");
  EXPECT_EQ(f_.wait(session_token(state_, "https://b.example/")),
            fail(ShellError::make(ErrorCode::unauthorized, "no session on https://b.example/")));
}

TEST_F(ServerApi, AKeychainFailureIsPassedOnAsItComes) {
  // Fails for exactly this entry name, without the slash that the calls below pass. A lookup under
  // any other name would not give the expected error.
  auto broken = std::make_shared<FailingKeychain>(FailingKeychain::Failing{.get = {"token:https://a.example"}});
  // Built by hand because the keychain has to be the failing one; the directory, pool and event
  // sink are still the fixture's.
  AppStateParts parts{.data_dir = f_.dir.path(), .keychain = broken, .blocking = f_.pool, .http = test_client(),
                      .events = f_.sink, .now = utc_now()};
  auto state = std::make_shared<AppState>(std::move(parts));
  const auto token = f_.wait(session_token(state, "https://a.example/"));
  EXPECT_EQ(token, fail(ShellError::internal("keychain token:https://a.example: the store is locked")));
  // Set beforehand so that an untouched status can be told from a recorded one: a success would
  // turn it into ok, an unavailable error into unreachable.
  state->set_server_state("https://a.example/", ServerStatus::expired);
  const auto answer = f_.wait(api_send(state, "https://a.example/", "GET", "/echo"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), token.error());
  EXPECT_EQ(state->server_state("https://a.example/"), ServerStatus::expired);
}

TEST_F(ServerApi, RequestsGoThroughTheRouteWithTheBearerToken) {
  const std::string server_url = "https://tunnelled.example/";
  set_token(server_url, "secret-token");
  (*state_->tunnels.routes->write())->emplace("https://tunnelled.example", base_);

  // Only builds the request. The single header shows that no content type is added while there is
  // no body.
  auto request = f_.wait(api_request(state_, server_url, "GET", "/vaults?x=1"));
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->url, base_ + "/api/v1/vaults?x=1");
  ASSERT_EQ(request->headers.size(), 1u);
  EXPECT_EQ(request->headers[0].name, "Authorization");
  EXPECT_EQ(request->headers[0].value, "Bearer secret-token");
  EXPECT_TRUE(request->headers[0].sensitive);

  // The keys are given as b, a and arrive as a, b, since nlohmann::json keeps objects sorted by
  // key. The é travels as plain UTF-8, not as an escape.
  const auto seen = send(server_url, "POST", "/echo?q=a%20b", nlohmann::json{{"b", 1}, {"a", "é"}});
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(*seen, (nlohmann::json{{"method", "POST"},
                                   {"target", "/api/v1/echo?q=a%20b"},
                                   {"authorization", "Bearer secret-token"},
                                   {"contentType", "application/json"},
                                   {"body", "{\"a\":\"é\",\"b\":1}"}}));
  EXPECT_EQ(state_->server_state(server_url), ServerStatus::ok);
  EXPECT_EQ(state_->server_state("https://tunnelled.example"), ServerStatus::ok);  // nothing recorded there
  // server_state answers ok for a URL without an entry as well, so the check before this one would
  // pass either way; looking into the table shows that the slashless text has no entry.
  EXPECT_FALSE((*state_->server_states.read())->contains("https://tunnelled.example"));
}

// However deep an answer nests, it reads or fails clearly; it is never taken for text.
TEST(AnswerJson, NestingPastTheReadersLimitIsRefused) {
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const auto too_deep = fail(ShellError::unavailable("the server's answer is nested too deeply"));
  // The limit lies between 127 levels, which parse, and 128, which do not. The 100000 brackets
  // that are never closed fail for their depth before their missing end matters, whereas "[[1] x"
  // is shallow and malformed and comes back as a string.
  const std::pair<std::string, Result<nlohmann::json, ShellError>> cases[] = {
      {nested(126), nlohmann::json::parse(nested(126))},
      {nested(127), nlohmann::json::parse(nested(127))},
      {nested(128), too_deep},
      {nested(100000), too_deep},
      {R"({"a": )" + std::string(100000, '['), too_deep},
      {"[[1] x", nlohmann::json("[[1] x")},
  };
  // The size is enough to name the case; printing the body could add 200000 brackets to the
  // message.
  for (const auto& [body, expected] : cases) EXPECT_EQ(answer_json(200, body), expected) << body.size();
  // An error answer nested that deep is described by its status.
  EXPECT_EQ(answer_json(500, R"({"error": )" + nested(100000) + "}"),
            fail(ShellError::make(ErrorCode::internal, "the server answered 500")));
}

TEST_F(ServerApi, AnswersAndTheStatusTheyLeave) {
  const std::string url = base_ + "/";  // recorded under this text, token under the normalised one
  set_token(base_, "tok");
  struct Step {
    std::string path;
    Result<nlohmann::json, ShellError> answer;
    ServerStatus status_after;
  };
  // An error made from the status alone has an empty object as its details. One that the body
  // describes without details has null, which is why the "session ended" step passes nullptr.
  const auto error = [](ErrorCode code, std::string message, nlohmann::json details = nlohmann::json::object()) {
    return fail(ShellError::make(code, std::move(message), std::move(details)));
  };
  // The steps share one state, so their order is part of the expectation: 404 and 409 record
  // nothing and keep the expired left by the 401, and 418 keeps the ok before it. In the 500 step
  // the code in the body wins over the status, so the session counts as expired. The lone byte E9
  // is not UTF-8 and is read as U+FFFD, the bytes EF BF BD.
  const Step steps[] = {
      {"/answer/200/json", nlohmann::json{{"ok", true}, {"n", {1, 2}}}, ServerStatus::ok},
      {"/answer/401/empty", error(ErrorCode::unauthorized, "the server answered 401"), ServerStatus::expired},
      {"/answer/404/notfound", error(ErrorCode::not_found, "gone", {{"what", "x"}}), ServerStatus::expired},
      {"/answer/409/empty", error(ErrorCode::conflict, "the server answered 409"), ServerStatus::expired},
      {"/answer/200/empty", nlohmann::json(nullptr), ServerStatus::ok},
      {"/answer/503/empty", error(ErrorCode::unavailable, "the server answered 503"), ServerStatus::unreachable},
      {"/answer/500/unauthorized", error(ErrorCode::unauthorized, "session ended", nullptr), ServerStatus::expired},
      {"/answer/429/html", error(ErrorCode::rate_limited, "the server answered 429"), ServerStatus::expired},
      {"/answer/201/text", nlohmann::json("not json"), ServerStatus::ok},
      {"/answer/200/blank", nlohmann::json(nullptr), ServerStatus::ok},
      {"/answer/200/latin1", nlohmann::json("caf\xEF\xBF\xBD"), ServerStatus::ok},
      {"/answer/418/latin1", error(ErrorCode::internal, "the server answered 418"), ServerStatus::ok},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(send(url, "GET", step.path), step.answer) << step.path;
    EXPECT_EQ(state_->server_state(url), step.status_after) << step.path;
  }
}

TEST_F(ServerApi, ARedirectIsAnAnswerAndTheBodyIsNotSentOn) {
  set_token(base_, "tok");
  // A 307 asks the client to repeat the method and the body at the new place, so following it
  // would send the secret a second time.
  const auto answer = send(base_, "POST", "/moved", nlohmann::json{{"secret", 1}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "the server answered 307");
  EXPECT_EQ(hits_.load(), 0);
}

TEST_F(ServerApi, NoSessionMeansNoRequestAndNoStatus) {
  // The missing session is an unauthorized error as well, and one that came from the server would
  // be recorded as expired. Starting from unreachable shows that this one is not.
  state_->set_server_state(base_, ServerStatus::unreachable);
  EXPECT_EQ(send(base_, "GET", "/echo"),
            fail(ShellError::make(ErrorCode::unauthorized, "no session on " + base_)));
  EXPECT_EQ(hits_.load(), 0);
  EXPECT_EQ(state_->server_state(base_), ServerStatus::unreachable);
}

TEST_F(ServerApi, AServerThatCannotBeReachedIsRecordedAsUnreachable) {
  ClosedPort closed;
  set_token(closed.url(), "tok");
  // The query carries a token so that the checks below can show that neither the path nor the
  // query gets into the message.
  const auto answer = send(closed.url(), "GET", "/echo?token=abc");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, ErrorCode::unavailable);
  EXPECT_TRUE(answer.error().message().starts_with("the server cannot be reached: ")) << answer.error();
  EXPECT_EQ(answer.error().message().find("/api/v1"), std::string::npos) << answer.error();
  EXPECT_EQ(answer.error().message().find("abc"), std::string::npos) << answer.error();
  EXPECT_EQ(state_->server_state(closed.url()), ServerStatus::unreachable);
}

TEST_F(ServerApi, ATokenThatCannotStandInAHeaderFailsWhenSent) {
  // The line break would start a header of its own. api_request still succeeds with it; the
  // refusal comes on sending, before anything reaches the server, and counts as unreachable
  // although the server is up.
  set_token(base_, "tok\nX-Injected: 1");
  auto request = f_.wait(api_request(state_, base_, "GET", "/echo"));
  ASSERT_TRUE(request) << request.error();
  const auto answer = send(base_, "GET", "/echo");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, ErrorCode::unavailable);
  EXPECT_EQ(hits_.load(), 0);
  EXPECT_EQ(state_->server_state(base_), ServerStatus::unreachable);
}

TEST_F(ServerApi, ServerEndpointsKeepOneEntryPerServer) {
  (*state_->tunnels.routes->write())->emplace("https://a.example", "http://10.9.0.1:80");
  f_.wait(server_endpoints(state_, server_a_id, "https://a.example/", "first"));
  f_.wait(server_endpoints(state_, server_a_id, "https://a.example/", "second"));
  f_.wait(server_endpoints(state_, server_b, "https://b.example//", "other"));

  // Only the base and the token are set, so the comparison also holds the stored limits and models
  // to the defaults that are spelled out below.
  ServerEndpointEntry expected;
  expected.api_base = "http://10.9.0.1:80";
  expected.token = "second";
  EXPECT_EQ(f_.wait(state_->endpoints->server_endpoint(server_a_id)), expected);
  EXPECT_EQ(expected.limits, (ProviderLimits{128000, true, true, true}));
  EXPECT_TRUE(expected.models.empty());
  EXPECT_EQ(f_.wait(state_->endpoints->server_endpoint(server_b))->api_base, "https://b.example");
}

TEST_F(ServerApi, LoadingServerEndpointsSkipsServersWithoutToken) {
  f_.wait(load_server_endpoints(state_));  // no servers: nothing
  EXPECT_EQ(f_.wait(state_->endpoints->server_endpoint(server_a_id)), std::nullopt);

  Prefs prefs;
  // The first record has a trailing slash and its token is stored without one; only this server
  // gets a token, so only its entry may appear.
  prefs.servers = {server_record("https://a.example/", "01H0000000000000000000000A"),
                   server_record("https://b.example", "01H0000000000000000000000B")};
  **state_->prefs_lock.write() = prefs;
  set_token("https://a.example", "tok-a");
  f_.wait(load_server_endpoints(state_));
  EXPECT_EQ(f_.wait(state_->endpoints->server_endpoint(server_a_id))->token, "tok-a");
  EXPECT_EQ(f_.wait(state_->endpoints->server_endpoint(server_b)), std::nullopt);

  // A token deleted since leaves the entry made earlier.
  ASSERT_TRUE(f_.keychain->remove(token_entry("https://a.example")));
  f_.wait(load_server_endpoints(state_));
  EXPECT_EQ(f_.wait(state_->endpoints->server_endpoint(server_a_id))->token, "tok-a");
}

}  // namespace
}  // namespace nimbrel::app

namespace nimbrel::app {
namespace {

// A request sent into a tunnel whose forwarder is gone (the tunnel declared down as it was
// sent) goes again by the server's own address when sending it twice does no harm; a POST
// does not.
TEST_F(ServerApi, ARequestTheTunnelDroppedGoesAgainByTheServersAddressWhenIdempotent) {
  set_token(base_, "tok");
  // Nothing listens on this port, so a connection through the route is refused at once.
  ClosedPort forwarder_gone;
  (*state_->tunnels.routes->write())->emplace(base_, "http://127.0.0.1:" + std::to_string(forwarder_gone.port()));
  const auto got = send(base_, "GET", "/echo");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["target"], "/api/v1/echo");
  // One hit for two attempts: the first ended at the closed port and never reached the server.
  EXPECT_EQ(hits_.load(), 1);
  EXPECT_EQ(state_->server_state(base_), ServerStatus::ok);

  // The route is still in the table after the GET's second attempt; had it been dropped, this POST
  // would have gone to base_ and been answered.
  const auto posted = send(base_, "POST", "/echo", nlohmann::json{{"n", 1}});
  ASSERT_FALSE(posted);
  EXPECT_TRUE(posted.error().message().starts_with("the server cannot be reached: ")) << posted.error();
  EXPECT_EQ(hits_.load(), 1) << "a POST is never sent twice";
}

}  // namespace
}  // namespace nimbrel::app
