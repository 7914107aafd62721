// The checks of the administration commands, and the rule commands' reading of answers.
#include "app/commands/admin_commands.h"

#include <gtest/gtest.h>

#include "app/commands/admin_answers.h"
#include "app/commands/command_row.h"
#include "app/commands/run_command.h"
#include "app/commands/servers_list_commands.h"
#include "app/servers/tests/servers_fixture.h"
#include "platform/runtime/task.h"
#include "testing/fakeserver/device_routes.h"
#include "testing/fakeserver/server_admin_routes.h"

namespace nimbrel::app::testing {
namespace {

using nlohmann::json;
using commands::described_by;

// Sets up one reachable fake server and one dead address, with a vault registered on each, so that
// a test picks its server by the vault it names.
struct RulesTest : ServersFixture {
  std::string vault = "01HZX3Q7N7B0V5Y8K4W2C6M9AA";
  std::string dead = "http://127.0.0.1:1";
  std::string phone;

  RulesTest() {
    std::string token;
    // The token belongs to the laptop, which makes it the device the app speaks as; the phone
    // exists just to be a second device of the same account. The vault's id is replaced here by
    // the one the model gives out, so the records below must be built after this block.
    server.with_model([&](fakeserver::Model& m) {
      const auto user = m.add_user("ada");
      token = m.issue_token(m.add_device(user, "laptop"));
      phone = m.add_device(user, "phone");
      vault = m.add_vault("Notes", user);
    });
    EXPECT_TRUE(keychain->set(token_entry(server.url()), token));
    // The dead server gets a token too, so a command sent there cannot fail for want of one.
    EXPECT_TRUE(keychain->set(token_entry(dead), token));
    VaultRecord here{.id = *codec::Ulid::parse(vault), .server = server.url()};
    VaultRecord gone{.id = *codec::Ulid::parse("01HZX3Q7N7B0V5Y8K4W2C6M9BB"), .server = dead};
    state = make({}, {here, gone}, true);
  }
  // Runs a command by its name through the same table the app uses and waits for its result, error
  // or not.
  CommandResult run(std::string_view name, json args) {
    return wait(commands::run_command(state, name, std::move(args)));
  }
};

// Each injected answer is set right before the call meant to receive it, so the order of these
// pairs matters.
TEST_F(RulesTest, ReadsTheServersAnswers) {
  const std::string path = "/api/v1/vaults/" + vault + "/agent/rules/brief";
  const json get = {{"vault", vault}, {"name", "brief"}};
  // A missing text, also one the server explains, is an empty one.
  server.inject({"GET", path, fakeserver::Fault::answer(404, R"({"error":{"code":"not_found","message":"x","details":{}}})")});
  EXPECT_EQ(run("rules_get", get), json({{"text", ""}}));
  // The byte ff is not valid UTF-8. It comes back as the replacement character, ef bf bd, so the
  // text can still be carried in JSON.
  server.inject({"GET", path, fakeserver::Fault::answer(200, "ok \xff", "text/markdown")});
  EXPECT_EQ(run("rules_get", get), json({{"text", "ok \xef\xbf\xbd"}}));
  // The message names the status alone; the body "boom" is not passed on.
  server.inject({"GET", path, fakeserver::Fault::answer(500, "boom", "text/plain")});
  EXPECT_EQ(run("rules_get", get), fail(ShellError::internal("the server answered 500")));
  // Only the read turns a 404 into a text.
  server.inject({"PUT", path, fakeserver::Fault::answer(404, "")});
  EXPECT_EQ(run("rules_put", {{"vault", vault}, {"name", "brief"}, {"text", ""}}),
            fail(ShellError::not_found("the server answered 404")));
}

TEST_F(RulesTest, UnreachableServerLeavesItsStatus) {
  // The id is in lower case while the registered one is in upper case. The answer is unavailable
  // and not "no vault", so the lookup found the vault regardless of case.
  const json gone = {{"vault", "01hzx3q7n7b0v5y8k4w2c6m9bb"}, {"name", "index"}};
  auto answer = run("rules_get", gone);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, ErrorCode::unavailable);
  // A failed rules_get leaves the table of server states empty, which is what sets it apart from
  // the jobs_list call below.
  EXPECT_TRUE((*state->server_states.read())->empty());
  // Through api_send the same failure is recorded.
  ASSERT_FALSE(run("jobs_list", {{"vault", "01HZX3Q7N7B0V5Y8K4W2C6M9BB"}}));
  EXPECT_EQ(state->server_state(dead), ServerStatus::unreachable);
  // This id is in no record, so the unknown vault is what gets reported, whatever the job is
  // called.
  EXPECT_EQ(run("job_run", {{"vault", "01HZX3Q7N7B0V5Y8K4W2C6M9CC"}, {"name", "/"}}),
            fail(ShellError::not_found("no vault 01HZX3Q7N7B0V5Y8K4W2C6M9CC")));
}

// The server's answers, passed on as they came, are what the rows describe to the reference
// and the front end.
TEST_F(RulesTest, TheServersAnswersAreAsDescribed) {
  // A failed command is recorded here with its name and yields a null value, which counts as empty
  // and so stops the ASSERT_FALSE checks on empty lists further down.
  const auto answer = [&](std::string_view name, json args) {
    auto got = run(name, std::move(args));
    EXPECT_TRUE(got) << name << ": " << (got ? "" : got.error().message());
    return got ? *got : json();
  };
  const json server_args = {{"server", server.url()}};
  // The settings are the administrator's own document: any JSON value.
  const json settings = {{"registration", "invite"}, {"limits", {{"b", 2}, {"a", nullptr}}}};
  EXPECT_EQ(answer("settings_put", {{"server", server.url()}, {"settings", settings}}), settings);
  EXPECT_EQ(answer("settings_get", server_args), settings);

  fakeserver::with_server_admin(server, [](fakeserver::ServerAdmin& admin) {
    // One group is an object and the other a bare string, so the description has to accept
    // elements of any shape.
    admin.groups = json::array({{{"name", "staff"}, {"members", {"ada"}}}, "readers"});
  });
  const json groups = answer("groups_list", server_args);
  // described_by gives nothing when the value fits and the reason when it does not. Dereferencing
  // it in the message is fine, because the streamed part is evaluated on failure only.
  EXPECT_FALSE(described_by<std::vector<json>>(groups)) << *described_by<std::vector<json>>(groups);

  const json grants = answer("grants_list", {{"vault", vault}});
  ASSERT_FALSE(grants.empty()) << grants;
  EXPECT_FALSE(described_by<std::vector<commands::VaultGrant>>(grants)) << *described_by<std::vector<commands::VaultGrant>>(grants);

  const json added = answer("tunnel_peer_add", {{"server", server.url()}, {"kind", "server"}, {"id", "hub-1"}});
  EXPECT_FALSE(described_by<commands::TunnelPeerAdded>(added)) << *described_by<commands::TunnelPeerAdded>(added);
  // Must follow the tunnel_peer_add above: that call is where the one peer expected here comes
  // from.
  const json tunnel = answer("tunnel_status", server_args);
  ASSERT_EQ(tunnel["peers"].size(), 1u) << tunnel;
  EXPECT_FALSE(described_by<commands::ServerTunnelStatus>(tunnel)) << *described_by<commands::ServerTunnelStatus>(tunnel);

  const json jobs = answer("jobs_list", {{"vault", vault}});
  ASSERT_FALSE(jobs.empty()) << jobs;
  EXPECT_FALSE(described_by<std::vector<commands::VaultJob>>(jobs)) << *described_by<std::vector<commands::VaultJob>>(jobs);
  // The next two calls form a chain: a name from the job list starts a run, and the run id in that
  // answer is what run_get asks for.
  const json started = answer("job_run", {{"vault", vault}, {"name", jobs[0]["name"]}});
  EXPECT_FALSE(described_by<commands::JobStarted>(started)) << *described_by<commands::JobStarted>(started);
  const json ran = answer("run_get", {{"vault", vault}, {"runId", started["run"]}});
  EXPECT_FALSE(described_by<commands::JobRun>(ran)) << *described_by<commands::JobRun>(ran);

  fakeserver::set_device_answers(server, [&](fakeserver::DeviceListAnswers& a) { a.kinds[phone] = "browser"; });
  const json devices = answer("devices_list", server_args);
  // The laptop and the phone from the constructor.
  ASSERT_EQ(devices.size(), 2u) << devices;
  EXPECT_FALSE(described_by<std::vector<commands::AccountDevice>>(devices)) << *described_by<std::vector<commands::AccountDevice>>(devices);
  const json dav = answer("dav_token", {{"server", server.url()}, {"device", phone}});
  EXPECT_FALSE(described_by<commands::DavToken>(dav)) << *described_by<commands::DavToken>(dav);
}

}  // namespace
}  // namespace nimbrel::app::testing
