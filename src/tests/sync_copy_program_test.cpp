// The sync commands that control one copy, through the real program, one run per step:
// status, sync now, the copy's own pause, conflict dismissal and the view-only restore.
// Device A ("alpha") is ada's; device B ("beta") is ada's too, device C ("gamma") bob's, who
// may only view the vault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/keychain/map_keychain.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/vault_routes.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::program::copy_control {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

std::string read_bytes(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const stdfs::path& path, std::string_view bytes) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Device {
  std::string name;
  stdfs::path data{};
  stdfs::path keychain{};
  stdfs::path copy{};  // the folder of its copy of the vault
  std::string id{};
};

class CopyControlProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<fakeserver::FakeServer>();
    std::string ada;
    server->with_model([&](fakeserver::Model& m) { ada = m.add_user("ada"); });
    for (Device* device : {&alpha, &beta}) seed(*device, ada);
  }

  // A device of the user's with its settings and its token, as the sign-in leaves them.
  void seed(Device& device, const std::string& user) {
    std::string token;
    server->with_model([&](fakeserver::Model& m) {
      device.id = m.add_device(user, device.name);
      token = m.issue_token(device.id);
    });
    device.data = temp / device.name / "data";
    device.keychain = temp / device.name / "keychain";
    device.copy = temp / device.name / "Plans";
    stdfs::create_directories(device.data);
    stdfs::create_directories(device.copy);
    const json prefs = {{"deviceName", device.name},
                        {"servers",
                         {{{"url", server->url()},
                           {"serverId", "01HZX3Q7N7B0V5Y8K4W2C6M9AC"},
                           {"name", "home"},
                           {"username", "ada"},
                           {"deviceId", device.id}}}}};
    std::ofstream(device.data / "prefs.json") << prefs.dump();
    auto keychain = keychain::FileKeychain::open(device.keychain);
    ASSERT_TRUE(keychain && keychain->set("token:" + server->url(), token));
  }

  std::vector<std::string> environment(const Device& device) const {
    return {"PATH=/usr/bin:/bin", "HOME=" + temp.path().string(), "NIMBREL_KEYCHAIN=file:" + device.keychain.string(),
            "NIMBREL_LOG=", "NIMBREL_APP_DATA=" + device.data.string(), "TZ=UTC"};
  }
  std::vector<std::string> command(const std::string& name, const json& args) const {
    return {NIMBREL_PROGRAM, "--cmd", name, args.dump()};
  }

  nimbrel::testing::RunResult launch(const Device& device, const std::string& name, const json& args) {
    nimbrel::testing::RunOptions options;
    options.error_output = nimbrel::testing::ErrorOutput::merge;
    options.environment = environment(device);
    auto result = nimbrel::testing::run_program(command(name, args), options);
    EXPECT_TRUE(result) << name << " did not start";
    return result ? std::move(*result) : nimbrel::testing::RunResult{};
  }
  // The last line of a run: its answer, or its error document.
  static json last_line(std::string_view text) {
    while (text.ends_with('\n')) text.remove_suffix(1);
    const auto start = text.rfind('\n');
    const std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
    return json::parse(line, nullptr, false);
  }
  // The answer of a run that must succeed.
  json run(const Device& device, const std::string& name, const json& args) {
    auto result = launch(device, name, args);
    EXPECT_EQ(result.exit_code, 0) << device.name << " " << name << ": " << result.output;
    if (result.exit_code != 0) return nullptr;
    return last_line(result.output);
  }
  // The error document of a run that must fail.
  json failure(const Device& device, const std::string& name, const json& args) {
    auto result = launch(device, name, args);
    EXPECT_EQ(result.exit_code, 1) << device.name << " " << name << ": " << result.output;
    const json document = last_line(result.output);
    return document.contains("error") ? document["error"] : json::object();
  }

  // A starts the vault and takes a copy; B finds it in its list and takes one too.
  void share_vault() {
    const json created = run(alpha, "vault_create", {{"server", server->url()}, {"name", "Plans"}});
    ASSERT_TRUE(created.is_object());
    vault = created["id"];
    ASSERT_EQ(run(alpha, "vault_add_copy", {{"vault", vault}, {"path", alpha.copy.string()}})["mode"], "copy");
    bool listed = false;
    for (const json& each : run(beta, "vaults_list", json::object())) listed = listed || each["id"] == vault;
    ASSERT_TRUE(listed);
    ASSERT_EQ(run(beta, "vault_add_copy", {{"vault", vault}, {"path", beta.copy.string()}})["mode"], "copy");
  }

  json sync_now(const Device& device) { return run(device, "sync_now", {{"vault", vault}}); }
  json status(const Device& device) { return run(device, "sync_status", {{"vault", vault}}); }

  // Requests that touched the vault's sync routes.
  std::vector<fakeserver::LoggedRequest> vault_requests() {
    std::vector<fakeserver::LoggedRequest> out;
    const std::string prefix = "/api/v1/vaults/" + vault + "/";
    for (auto& each : server->requests()) {
      if (each.path.starts_with(prefix)) out.push_back(each);
    }
    return out;
  }
  json stored_record(const Device& device) {
    std::ifstream in(device.data / "vaults.json");
    const json document = json::parse(in);
    for (const json& each : document["vaults"]) {
      if (each["id"] == vault) return each;
    }
    return nullptr;
  }

  std::unique_ptr<fakeserver::FakeServer> server;
  nimbrel::testing::TempDir temp;
  Device alpha{.name = "alpha"};
  Device beta{.name = "beta"};
  Device gamma{.name = "gamma"};
  std::string vault;
};

TEST_F(CopyControlProgram, StatusAndSyncNowAgainstAStoppedServer) {
  share_vault();
  const json before = status(alpha);
  EXPECT_EQ(before["state"], "synced");
  EXPECT_EQ(before["readOnly"], false);
  write_bytes(alpha.copy / "plan.md", "first\n");
  const json after = sync_now(alpha);
  EXPECT_EQ(after["state"], "synced");
  EXPECT_TRUE(after.contains("lastOk"));
  EXPECT_EQ(status(alpha)["appliedRev"], after["appliedRev"]);

  write_bytes(alpha.copy / "plan.md", "written while offline\n");
  server.reset();
  const json error = failure(alpha, "sync_now", {{"vault", vault}});
  EXPECT_EQ(error["code"], "unavailable");
  EXPECT_TRUE(error.value("message", std::string()).starts_with("the server cannot be reached: ")) << error;
  EXPECT_EQ(read_bytes(alpha.copy / "plan.md"), "written while offline\n");
}

TEST_F(CopyControlProgram, APausedCopySendsNothingUntilResumed) {
  share_vault();
  const json paused = run(alpha, "sync_pause", {{"vault", vault}, {"paused", true}});
  EXPECT_EQ(paused["state"], "offline");
  EXPECT_EQ(stored_record(alpha)["paused"], true);

  write_bytes(alpha.copy / "plan.md", "held back\n");
  server->clear_log();
  EXPECT_EQ(sync_now(alpha)["state"], "offline");
  EXPECT_EQ(status(alpha)["state"], "offline");
  EXPECT_TRUE(vault_requests().empty());
  EXPECT_EQ(run(alpha, "sync_pause", {{"vault", vault}, {"paused", true}})["state"], "offline");
  EXPECT_TRUE(vault_requests().empty());

  EXPECT_EQ(run(alpha, "sync_pause", {{"vault", vault}, {"paused", false}})["state"], "synced");
  EXPECT_EQ(stored_record(alpha)["paused"], false);
  EXPECT_EQ(sync_now(alpha)["state"], "synced");
  EXPECT_FALSE(vault_requests().empty());
  sync_now(beta);
  EXPECT_EQ(read_bytes(beta.copy / "plan.md"), "held back\n");
}

TEST_F(CopyControlProgram, DismissedConflictCopiesStayAsFiles) {
  share_vault();
  write_bytes(alpha.copy / "cat.bin", "first");
  sync_now(alpha);
  sync_now(beta);
  write_bytes(alpha.copy / "cat.bin", "alpha's");
  write_bytes(beta.copy / "cat.bin", "beta's");
  sync_now(alpha);
  ASSERT_EQ(sync_now(beta)["state"], "conflict");
  std::vector<stdfs::path> copies;
  for (const auto& item : stdfs::directory_iterator(beta.copy)) {
    if (item.path().filename().string().starts_with("cat (conflict from beta ")) copies.push_back(item.path());
  }
  ASSERT_EQ(copies.size(), 1u);

  const json dismissed = run(beta, "sync_dismiss_conflicts", {{"vault", vault}});
  EXPECT_EQ(dismissed["conflicts"], 0);
  EXPECT_EQ(dismissed["state"], "synced");
  EXPECT_EQ(read_bytes(copies[0]), "beta's");
  const json later = status(beta);
  EXPECT_EQ(later["conflicts"], 0);
  EXPECT_EQ(later["state"], "synced");
}

TEST_F(CopyControlProgram, AViewCopyIsPutBackToTheServersVersion) {
  std::string bob;
  server->with_model([&](fakeserver::Model& m) { bob = m.add_user("bob"); });
  seed(gamma, bob);
  share_vault();
  write_bytes(alpha.copy / "plan.md", "the plan\n");
  sync_now(alpha);
  server->with_model([&](fakeserver::Model& m) { m.set_member(vault, bob, fakeserver::Role::view); });
  bool listed = false;
  for (const json& each : run(gamma, "vaults_list", json::object())) listed = listed || each["id"] == vault;
  ASSERT_TRUE(listed);
  ASSERT_EQ(run(gamma, "vault_add_copy", {{"vault", vault}, {"path", gamma.copy.string()}})["mode"], "copy");
  ASSERT_EQ(sync_now(gamma)["readOnly"], true);

  const json refused = failure(alpha, "sync_restore_view_only", {{"vault", vault}});
  EXPECT_EQ(refused["code"], "bad_request");
  EXPECT_EQ(refused["message"], "this copy can sync its changes; there is nothing to restore");

  write_bytes(gamma.copy / "plan.md", "bob's own plan\n");
  write_bytes(gamma.copy / "mine.md", "bob's page\n");
  const json restored = run(gamma, "sync_restore_view_only", {{"vault", vault}});
  EXPECT_EQ(restored["readOnly"], true);
  EXPECT_EQ(read_bytes(gamma.copy / "plan.md"), "the plan\n");
  EXPECT_FALSE(stdfs::exists(gamma.copy / "mine.md"));
  std::vector<stdfs::path> trash;
  for (const auto& item : stdfs::directory_iterator(gamma.data / "trash")) trash.push_back(item.path());
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_TRUE(trash[0].filename().string().starts_with(vault + "-")) << trash[0];
  EXPECT_EQ(read_bytes(trash[0] / "plan.md"), "bob's own plan\n");
  EXPECT_EQ(read_bytes(trash[0] / "mine.md"), "bob's page\n");
}

}  // namespace
}  // namespace nimbrel::program::copy_control
