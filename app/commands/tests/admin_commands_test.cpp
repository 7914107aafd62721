// The checks of the administration commands, and the rule commands' reading of answers.
#include "app/commands/admin_commands.h"

#include <gtest/gtest.h>

#include "app/commands/run_command.h"
#include "app/servers/tests/servers_fixture.h"
#include "platform/runtime/task.h"

namespace nimbrel::app::testing {
namespace {

using nlohmann::json;

struct RulesTest : ServersFixture {
  std::string vault = "01HZX3Q7N7B0V5Y8K4W2C6M9AA";
  std::string dead = "http://127.0.0.1:1";

  RulesTest() {
    std::string token;
    server.with_model([&](fakeserver::Model& m) {
      const auto user = m.add_user("ada");
      token = m.issue_token(m.add_device(user, "laptop"));
      vault = m.add_vault("Notes", user);
    });
    EXPECT_TRUE(keychain->set(token_entry(server.url()), token));
    EXPECT_TRUE(keychain->set(token_entry(dead), token));
    VaultRecord here{.id = *codec::Ulid::parse(vault), .server = server.url()};
    VaultRecord gone{.id = *codec::Ulid::parse("01HZX3Q7N7B0V5Y8K4W2C6M9BB"), .server = dead};
    state = make({}, {here, gone}, true);
  }
  CommandResult run(std::string_view name, json args) {
    return wait(commands::run_command(state, name, std::move(args)));
  }
};

TEST_F(RulesTest, ReadsTheServersAnswers) {
  const std::string path = "/api/v1/vaults/" + vault + "/agent/rules/brief";
  const json get = {{"vault", vault}, {"name", "brief"}};
  // A missing text, also one the server explains, is an empty one.
  server.inject({"GET", path, fakeserver::Fault::answer(404, R"({"error":{"code":"not_found","message":"x","details":{}}})")});
  EXPECT_EQ(run("rules_get", get), json({{"text", ""}}));
  server.inject({"GET", path, fakeserver::Fault::answer(200, "ok \xff", "text/markdown")});
  EXPECT_EQ(run("rules_get", get), json({{"text", "ok \xef\xbf\xbd"}}));
  server.inject({"GET", path, fakeserver::Fault::answer(500, "boom", "text/plain")});
  EXPECT_EQ(run("rules_get", get), fail(ShellError::internal("the server answered 500")));
  // Only the read turns a 404 into a text.
  server.inject({"PUT", path, fakeserver::Fault::answer(404, "")});
  EXPECT_EQ(run("rules_put", {{"vault", vault}, {"name", "brief"}, {"text", ""}}),
            fail(ShellError::not_found("the server answered 404")));
}

TEST_F(RulesTest, UnreachableServerLeavesItsStatus) {
  const json gone = {{"vault", "01hzx3q7n7b0v5y8k4w2c6m9bb"}, {"name", "index"}};
  auto answer = run("rules_get", gone);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, ErrorCode::unavailable);
  EXPECT_TRUE((*state->server_states.read())->empty());
  // Through api_send the same failure is recorded.
  ASSERT_FALSE(run("jobs_list", {{"vault", "01HZX3Q7N7B0V5Y8K4W2C6M9BB"}}));
  EXPECT_EQ(state->server_state(dead), ServerStatus::unreachable);
  EXPECT_EQ(run("job_run", {{"vault", "01HZX3Q7N7B0V5Y8K4W2C6M9CC"}, {"name", "/"}}),
            fail(ShellError::not_found("no vault 01HZX3Q7N7B0V5Y8K4W2C6M9CC")));
}

}  // namespace
}  // namespace nimbrel::app::testing
