// The vault commands that need a server, one program run per step against the fake server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/keychain/map_keychain.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/vault_admin_routes.h"
#include "testing/headless_program.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::program {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

class VaultServerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string device, token;
    server.with_model([&](fakeserver::Model& m) {
      ada = m.add_user("ada");
      bob = m.add_user("bob");
      device = m.add_device(ada, "laptop");
      token = m.issue_token(device);
    });
    stdfs::create_directories(data);
    const json prefs = {{"servers",
                         {{{"url", server.url()},
                           {"serverId", "01HZX3Q7N7B0V5Y8K4W2C6M9AC"},
                           {"name", "home"},
                           {"username", "ada"},
                           {"deviceId", device}}}}};
    std::ofstream(data / "prefs.json") << prefs.dump();
    auto keychain = keychain::FileKeychain::open(keychain_file);
    ASSERT_TRUE(keychain && keychain->set("token:" + server.url(), token));
  }

  nimbrel::testing::HeadlessProgram program() const {
    return {.program = NIMBREL_PROGRAM, .home = temp.path(), .data = data, .keychain_file = keychain_file,
            .error_output = nimbrel::testing::ErrorOutput::discard};
  }
  nimbrel::testing::RunResult launch(const std::string& name, const json& args) { return program().launch(name, args); }
  // The answer of one run, which must succeed.
  json run(const std::string& name, const json& args) { return program().run(name, args); }
  json listed(const std::string& id) {
    for (const auto& vault : run("vaults_list", json::object())) {
      if (vault["id"] == id) return vault;
    }
    return nullptr;
  }

  fakeserver::FakeServer server;
  std::string ada, bob;
  nimbrel::testing::TempDir temp;
  stdfs::path data = temp / "data";
  stdfs::path keychain_file = temp / "keychain";
};

TEST_F(VaultServerProgram, CreateShareAndForgetACopy) {
  const json created = run("vault_create", {{"server", server.url()}, {"name", "Plans"}, {"template", "blank"}});
  ASSERT_TRUE(created.is_object());
  EXPECT_EQ(created["mode"], "remote");
  const std::string id = created["id"];
  EXPECT_EQ(listed(id)["role"], "owner");

  server.with_model([&](fakeserver::Model& m) { m.set_member(id, bob, fakeserver::Role::view); });
  const json invite = run("vault_invite", {{"vault", id}, {"mode", "member"}, {"role", "edit"}});
  EXPECT_EQ(invite["role"], "edit");
  const json sharing = run("vault_sharing", {{"vault", id}});
  EXPECT_EQ(sharing["members"].size(), 2u);
  EXPECT_EQ(sharing["invites"][0]["id"], invite["id"]);
  EXPECT_EQ(run("vault_member_set", {{"vault", id}, {"user", "bob@01HZX3Q7N7B0V5Y8K4W2C6M9SV"}, {"role", "none"}}),
            json::object());
  EXPECT_EQ(run("vault_sharing", {{"vault", id}})["members"].size(), 1u);
  EXPECT_EQ(launch("vault_member_server_set", {{"vault", id}, {"enabled", true}}).exit_code, 1);
  EXPECT_EQ(run("vault_member_server_set", {{"vault", id}, {"enabled", false}}), json::object());
  EXPECT_EQ(run("vault_pick_folder", json::object()), (json{{"path", nullptr}}));

  const json copy = run("vault_add_copy", {{"vault", id}, {"path", nullptr}});
  EXPECT_EQ(copy["mode"], "copy");
  run("fs_write", {{"vault", id}, {"path", "plan.md"}, {"text", "first step"}});
  EXPECT_EQ(listed(id)["mode"], "copy");
  EXPECT_EQ(run("vault_forget", {{"vault", id}}), json::object());
  EXPECT_EQ(listed(id)["mode"], "remote");
  for (const char* file : {"index.db", "index.db-wal", "index.db-shm", "sync.db", "sync.db-wal", "sync.db-shm"}) {
    EXPECT_FALSE(stdfs::exists(data / "vaults" / id / file)) << file;
  }
}

TEST_F(VaultServerProgram, ASharedVaultTheServerDropsLeavesTheListItsCopyInTheTrash) {
  const std::string id = server.with_model([&](fakeserver::Model& m) {
    const std::string made = m.add_vault("Team", bob);
    m.set_member(made, ada, fakeserver::Role::edit);
    return made;
  });
  EXPECT_EQ(listed(id)["via"], "member");
  stdfs::create_directories(temp / "team");
  EXPECT_EQ(run("vault_add_copy", {{"vault", id}, {"path", (temp / "team").string()}})["mode"], "copy");
  run("fs_write", {{"vault", id}, {"path", "notes.md"}, {"text", "ours"}});

  server.with_model([&](fakeserver::Model& m) { m.remove_member(id, ada); });
  EXPECT_EQ(listed(id), nullptr);
  EXPECT_FALSE(stdfs::exists(temp / "team"));
  std::vector<stdfs::path> trashed;
  for (const auto& item : stdfs::directory_iterator(data / "trash")) trashed.push_back(item.path());
  ASSERT_EQ(trashed.size(), 1u);
  std::ifstream kept(trashed[0] / "notes.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "ours");
}

}  // namespace
}  // namespace nimbrel::program
