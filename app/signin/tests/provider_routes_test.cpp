// The provider routes' typed calls against the fake server: the request each sends, the
// server's answer or error passed on, and the ids that would name another route.
#include <gtest/gtest.h>

#include <functional>

#include "app/signin/provider_routes.h"
#include "app/state/keychain.h"
#include "app/state/tests/state_test_support.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/model_routes.h"

namespace nimbrel::app::signin {
namespace {

using Json = nlohmann::json;

struct ProviderRoutes : ::testing::Test {
  ProviderRoutes() {
    app::testing::no_proxy_for_loopback();
    std::string token;
    server.with_model([&](fakeserver::Model& m) { token = m.issue_token(m.add_device(m.add_user("ada"), "laptop")); });
    EXPECT_TRUE(fixture.keychain->set(token_entry(server.url()), token));
    Prefs prefs;
    prefs.servers = {app::testing::server_record(server.url(), "01HZX3Q7N7B0V5Y8K4W2C6M9AC")};
    state = fixture.make(std::move(prefs));
    fakeserver::seed_server_providers(server, Json::array({{{"id", "seeded"}, {"owner", "ada@x"}}}));
  }

  app::testing::StateFixture fixture;
  fakeserver::FakeServer server;
  SharedState state;
};

TEST_F(ProviderRoutes, EachCallSendsItsRouteAndPassesTheAnswerOn) {
  using Call = std::function<ProviderAnswer(SharedState, std::string)>;
  struct Case {
    std::string name;
    Call call;
    std::string method;
    std::string raw_path;  // below /api/v1, as sent
    std::optional<Json> answer;
    std::optional<ShellError> refused;
  };
  const Json provider{{"id", "p 1@x"}, {"kind", "chat"}};
  const std::vector<Case> cases = {
      {"list", [](SharedState s, std::string u) { return server_providers(std::move(s), std::move(u)); }, "GET",
       "/providers", Json::array({{{"id", "seeded"}, {"owner", "ada@x"}}}), std::nullopt},
      {"put, the id as one segment",
       [&](SharedState s, std::string u) { return put_server_provider(std::move(s), std::move(u), "p 1@x", provider); },
       "PUT", "/providers/p%201@x", provider, std::nullopt},
      {"test", [](SharedState s, std::string u) { return test_server_provider(std::move(s), std::move(u), "seeded"); },
       "POST", "/providers/seeded/test", Json{{"latencyMs", 7}, {"model", "server-model"}, {"ok", true}}, std::nullopt},
      {"test of an unknown provider",
       [](SharedState s, std::string u) { return test_server_provider(std::move(s), std::move(u), "ghost"); }, "POST",
       "/providers/ghost/test", std::nullopt, ShellError::not_found("no provider ghost")},
      {"logout", [](SharedState s, std::string u) { return logout_server_provider(std::move(s), std::move(u), "seeded"); },
       "POST", "/providers/seeded/logout", Json::object(), std::nullopt},
      {"delete", [](SharedState s, std::string u) { return delete_server_provider(std::move(s), std::move(u), "p 1@x"); },
       "DELETE", "/providers/p%201@x", Json::object(), std::nullopt},
      {"delete again", [](SharedState s, std::string u) { return delete_server_provider(std::move(s), std::move(u), "p 1@x"); },
       "DELETE", "/providers/p%201@x", std::nullopt, ShellError::not_found("no provider p 1@x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_log();
    auto outcome = fixture.wait(c.call(state, server.url()));
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].raw_path, "/api/v1" + c.raw_path);
    if (c.answer) {
      ASSERT_TRUE(outcome) << outcome.error().message();
      EXPECT_EQ(*outcome, *c.answer);
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().code, c.refused->code);
      EXPECT_EQ(outcome.error().message(), c.refused->message());
    }
  }
}

TEST_F(ProviderRoutes, AnIdThatWouldNameAnotherRouteIsRefusedBeforeSending) {
  for (const std::string id : {"", ".", ".."}) {
    SCOPED_TRACE(id);
    server.clear_log();
    EXPECT_EQ(provider_path(id).error(), ShellError::bad_request("not a provider id: " + id));
    auto ended = fixture.wait(end_server_signin(state, server.url(), id));
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), ShellError::bad_request("not a provider id: " + id));
    EXPECT_TRUE(server.requests().empty());
  }
  EXPECT_EQ(signin_terminal_path("claude.code").value(), "/providers/claude.code/signin");
  EXPECT_EQ(provider_path("a/b?c#d", "/test").value(), "/providers/a%2Fb%3Fc%23d/test");
}

}  // namespace
}  // namespace nimbrel::app::signin
