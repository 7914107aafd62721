// The server list, leaving a server, the account's devices and the administration relays,
// one program run per step against the fake server.
#include <gtest/gtest.h>

#include "src/tests/program_devices.h"
#include "testing/fakeserver/server_admin_routes.h"

namespace nimbrel::program::testing {
namespace {

// Checks the commands that list and leave a server, manage the account's devices, relay
// administration and keep profiles, each through separate runs of the program. The steps of a test
// share the device's data folder and keychain and the fake server's state, so later steps rely on
// what earlier ones left. Beside the answers, the helpers look at the stored keychain entries and
// the server's logout count, to show that a command had its effect and did not just say so.
class ServersProgram : public DevicesProgram {
 protected:
  // Parsing does not throw: a file that is not valid JSON comes back as a discarded value.
  json keychain_entries(const Device& device) { return json::parse(read_bytes(device.keychain), nullptr, false); }
  // The answer of a run with the tunnels switched off.
  json run_tunnels_off(const Device& device, const std::string& name, const json& args) {
    // A local object, so the extra environment entry applies to this one run and later runs keep
    // their usual settings.
    auto tunnels_off = program(device);
    tunnels_off.more_environment.push_back("NIMBREL_TUNNEL=off");
    tunnels_off.error_output = nimbrel::testing::ErrorOutput::discard;
    return tunnels_off.run(name, args);
  }
  int logouts() {
    int count = 0;
    // The count is copied out inside the callback, the only place where the admin state is at
    // hand.
    fakeserver::with_server_admin(*server, [&](fakeserver::ServerAdmin& admin) { count = admin.logouts; });
    return count;
  }
};

TEST_F(ServersProgram, ListsTheServerAndItsTunnelThenLeavesIt) {
  const json listed = run(alpha, "servers_list", json::object());
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0]["url"], server->url());
  EXPECT_EQ(listed[0]["status"], "ok");

  const json tunnels = run(alpha, "app_tunnel_status", json::object());
  ASSERT_EQ(tunnels.size(), 1u) << tunnels;
  EXPECT_EQ(tunnels[0]["server"], server->url());
  EXPECT_EQ(tunnels[0]["state"], "off");
  EXPECT_EQ(tunnels[0]["reason"], "not set up; log in to the server again to set it up");
  // A space before the URL and a slash and space after it still match the enrolled server, so the
  // answer keeps its one entry.
  EXPECT_EQ(run(alpha, "app_tunnel_status", {{"server", " " + server->url() + "/ "}}).size(), 1u);
  // The same tunnel now gives another reason: the switch in the environment is reported ahead of
  // the missing set-up.
  EXPECT_EQ(run_tunnels_off(alpha, "app_tunnel_status", json::object())[0]["reason"],
            "the in-app tunnel is turned off on this device (NIMBREL_TUNNEL=off)");
  const json stranger = failure(alpha, "app_tunnel_status", {{"server", "https://elsewhere.example"}});
  EXPECT_EQ(stranger["code"], "not_found");
  EXPECT_EQ(stranger["message"], "not enrolled on https://elsewhere.example");

  // Gives the device a vault record and a copy folder before it leaves, so the checks below can
  // tell the removed record from the files that stay.
  share_vault();
  EXPECT_EQ(run(alpha, "server_remove", {{"url", " " + server->url() + "/"}}), json::object());
  // Leaving also ends the session on the server, with exactly one logout.
  EXPECT_EQ(logouts(), 1);
  EXPECT_FALSE(keychain_entries(alpha).contains("token:" + server->url()));
  EXPECT_EQ(run(alpha, "servers_list", json::object()), json::array());
  EXPECT_EQ(json::parse(read_bytes(alpha.data / "vaults.json"))["vaults"], json::array());
  // The copy's files stay where they were.
  EXPECT_TRUE(stdfs::exists(alpha.copy));
  // Leaving again finds nothing left to do and still answers.
  EXPECT_EQ(run(alpha, "server_remove", {{"url", server->url()}}), json::object());
  // An address without a scheme is refused, whereas a well-formed URL that was already left gets
  // the plain empty answer above.
  EXPECT_EQ(failure(alpha, "server_remove", {{"url", "home.example"}})["code"], "bad_request");
  // The other device keeps its session.
  EXPECT_EQ(run(beta, "servers_list", json::object()).size(), 1u);
}

TEST_F(ServersProgram, DevicesAndDavTokensOfTheAccount) {
  const json devices = run(alpha, "devices_list", {{"server", server->url() + "/"}});
  std::vector<std::string> ids;
  for (const json& device : devices) ids.push_back(device["id"]);
  EXPECT_EQ(ids.size(), 2u) << devices;
  // Order is not fixed by the test, so the other device is searched for rather than expected at an
  // index.
  EXPECT_NE(std::ranges::find(ids, beta.id), ids.end());

  const json dav = run(alpha, "dav_token", {{"server", server->url()}, {"device", beta.id}});
  EXPECT_EQ(dav["device"], beta.id);
  EXPECT_EQ(run(alpha, "device_revoke", {{"server", server->url()}, {"device", beta.id}}), json::object());
  EXPECT_FALSE(server->with_model([&](fakeserver::Model& m) { return m.devices.contains(beta.id); }));
  // The revoked device still has its token in its keychain, but the server no longer accepts it.
  EXPECT_EQ(failure(beta, "devices_list", {{"server", server->url()}})["code"], "unauthorized");
  // Unlike leaving a server, revoking twice is an error, because the device is already gone.
  EXPECT_EQ(failure(alpha, "device_revoke", {{"server", server->url()}, {"device", beta.id}})["code"], "not_found");

  // A device id that would leave its path segment is refused before anything is sent.
  server->clear_log();
  // Covers an empty id, the dot segments, a slash, a climb to another route, 129 characters and a
  // non-ASCII letter. The log is emptied first because the runs above filled it.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "../auth/logout", std::string(129, 'a'), "caf\u00e9"}) {
    const json refused = failure(alpha, "device_revoke", {{"server", server->url()}, {"device", bad}});
    EXPECT_EQ(refused["message"], "not a valid device id: " + bad);
  }
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(ServersProgram, AdministrationRelaysWhatTheServerKeeps) {
  // The nested null has to survive the round trip: a relay that dropped empty members would return
  // a different object.
  const json settings = {{"registration", "invite"}, {"limits", {{"b", 2}, {"a", nullptr}}}};
  run(alpha, "settings_put", {{"server", server->url()}, {"settings", settings}});
  EXPECT_EQ(run(alpha, "settings_get", {{"server", " " + server->url() + "/"}}), settings);
  EXPECT_EQ(run(alpha, "groups_list", {{"server", server->url()}}), json::array());
  EXPECT_EQ(failure(alpha, "groups_list", {{"server", "ftp://x"}})["message"],
            "a server URL starts with http:// or https://");

  const json added = run(alpha, "tunnel_peer_add", {{"server", server->url()}, {"kind", "device"}, {"id", "dev-1"}});
  EXPECT_EQ(added["peer"], (json{{"id", "dev-1"}, {"kind", "device"}, {"publicKey", ""}}));
  EXPECT_EQ(run(alpha, "tunnel_status", {{"server", server->url()}})["peers"].size(), 1u);
  EXPECT_EQ(run(alpha, "tunnel_peer_remove", {{"server", server->url()}, {"id", "dev-1"}}), json::object());
  // The first removal emptied the entry, so a second one finds no such peer.
  EXPECT_EQ(failure(alpha, "tunnel_peer_remove", {{"server", server->url()}, {"id", "dev-1"}})["code"], "not_found");
  // The server and the id are malformed too, so the message shows that the kind is checked before
  // either of them.
  EXPECT_EQ(failure(alpha, "tunnel_peer_add", {{"server", "x"}, {"kind", "Device"}, {"id", "/"}})["message"],
            "kind is device or server");

  share_vault();
  std::string lower = vault;
  // The parameter is unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_TRUE(run(alpha, "grants_list", {{"vault", lower}}).is_array());
  EXPECT_EQ(run(alpha, "jobs_list", {{"vault", vault}})[0]["name"], "ingest");
  const json started = run(alpha, "job_run", {{"vault", vault}, {"name", "brief-morning"}});
  // The run id comes from the answer that started the job, which ties the looked-up run to that
  // start.
  EXPECT_EQ(run(alpha, "run_get", {{"vault", vault}, {"runId", started["run"]}})["name"], "brief-morning");
  EXPECT_EQ(failure(alpha, "job_run", {{"vault", vault}, {"name", ".."}})["message"], "not a valid job name: ..");
  // Both ids are malformed, and the message names the vault, so that one is checked first.
  EXPECT_EQ(failure(alpha, "run_get", {{"vault", "abc"}, {"runId", "/"}})["message"], "not a vault id: abc");

  // A rule set that was never written reads as empty text, not as an error.
  EXPECT_EQ(run(alpha, "rules_get", {{"vault", vault}, {"name", "system"}}), (json{{"text", ""}}));
  // A carriage return and a line that looks like JSON show that the text comes back byte for byte,
  // neither normalized nor interpreted.
  const std::string text = "# Rules\r\n{\"not\": \"parsed\"}\n";
  EXPECT_EQ(run(alpha, "rules_put", {{"vault", vault}, {"name", "system"}, {"text", text}}), json::object());
  EXPECT_EQ(run(alpha, "rules_get", {{"vault", lower}, {"name", "system"}}), (json{{"text", text}}));
  fakeserver::with_server_admin(*server, [&](fakeserver::ServerAdmin& admin) {
    EXPECT_EQ(admin.rule_content_types[vault + "/system"], "text/markdown");
  });
  // Rule set names must match exactly: case, a leading space and an extension each count, unlike
  // the padding that server URLs may carry.
  for (const char* name : {"System", " system", "system.md", ""}) {
    EXPECT_EQ(failure(alpha, "rules_get", {{"vault", vault}, {"name", name}})["message"],
              "not a rule set: " + std::string(name));
  }
}

TEST_F(ServersProgram, ProfilesAndSetUpOnADevice) {
  ASSERT_TRUE(run(alpha, "identity_create", {{"deviceName", "alpha"}, {"profileName", "alice"}}).is_object());
  const json work = run(alpha, "profile_create", {{"name", "work"}, {"phrase", "own"}});
  const std::string id = work["profile"]["id"];
  // The phrase can be asked for again later and equals the one given at creation.
  EXPECT_EQ(run(alpha, "profile_phrase", {{"id", id}})["phrase"], work["phrase"]);
  // Asserted before the removal, so that the entry's absence afterwards is a real change.
  ASSERT_TRUE(keychain_entries(alpha).contains("profile-seed:" + id));
  // The two are the profile made with the identity and the one added after it.
  EXPECT_EQ(run(alpha, "profile_list", json::object()).size(), 2u);
  EXPECT_EQ(run(alpha, "profile_remove", {{"id", id}}), json::object());
  EXPECT_FALSE(keychain_entries(alpha).contains("profile-seed:" + id));

  // getconf's count of processors is the command's.
  auto counted = nimbrel::testing::run_program({"/usr/bin/getconf", "_NPROCESSORS_ONLN"}, {});
  ASSERT_TRUE(counted);
  // stoul stops at the first character that is not a digit, so the newline after getconf's number
  // does no harm.
  EXPECT_EQ(run(alpha, "hardware_info", json::object())["cpus"], std::stoul(counted->output));
  EXPECT_EQ(run(alpha, "template_list", json::object())[0]["id"], "blank");
}

}  // namespace
}  // namespace nimbrel::program::testing
