// A vault that lives only on the server, worked on by one program run per step: each run
// reaches the server's copy with the token the keychain file holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/keychain.h"
#include "platform/keychain/map_keychain.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/headless_program.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::program {
namespace {

// Runs the file commands against a vault that exists on a fake server and has no copy folder on
// the device. SetUp seeds a user, device, token and vault in the server's model, then writes the
// preferences, vault registry and keychain entry that refer to them. Each step launches the
// program through one helper, while the other reads the model directly, so an answer can be
// checked against what the server holds. Changes carry over from run to run, so the steps of the
// test depend on their order.
class RemoteProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string device, token;
    server.with_model([&](fakeserver::Model& m) {
      const auto user = m.add_user("ada");
      device = m.add_device(user, "laptop");
      token = m.issue_token(device);
      vault = m.add_vault("Notes", user);
    });
    std::filesystem::create_directories(data);
    const nlohmann::json prefs = {{"servers",
                                   {{{"url", server.url()},
                                     {"serverId", "01HZX3Q7N7B0V5Y8K4W2C6M9AC"},
                                     {"name", "s"},
                                     {"username", "ada"},
                                     {"deviceId", device}}}}};
    // Both file streams stay open until SetUp returns, and their destructors flush them before the
    // test body launches its first run.
    std::ofstream prefs_file(data / "prefs.json");
    prefs_file << prefs.dump();
    const nlohmann::json registry = {
        {"vaults",
         {{{"id", vault},
           {"server", server.url()},
           {"summary",
            {{"role", "owner"}, {"via", "owner"}, {"name", "Notes"}, {"home", {{"serverId", "01HZX3Q7N7B0V5Y8K4W2C6M9AC"}}}}}}}}};
    std::ofstream registry_file(data / "vaults.json");
    registry_file << registry.dump();
    auto keychain = keychain::FileKeychain::open(temp / "keychain.json");
    ASSERT_TRUE(keychain);
    // The token is filed under the same URL string that the preferences and the registry carry.
    ASSERT_TRUE(app::keychain_set(*keychain, app::token_entry(server.url()), token));
  }

  // The answer of one run on the vault, which must succeed.
  nlohmann::json on(const std::string& name, nlohmann::json args) {
    // The arguments were taken by value, so adding the vault leaves the caller's object alone.
    args["vault"] = vault;
    const nimbrel::testing::HeadlessProgram program{.program = NIMBREL_PROGRAM, .home = temp.path(), .data = data,
                                                    .keychain_file = temp / "keychain.json",
                                                    .error_output = nimbrel::testing::ErrorOutput::discard};
    auto answer = program.run(name, args);
    EXPECT_FALSE(answer.is_null() || answer.is_discarded()) << name;
    return answer;
  }
  // Gives nullopt for a path the server no longer has, which is how the rename and the delete are
  // confirmed.
  std::optional<std::string> bytes_of(const std::string& path) {
    return server.with_model([&](fakeserver::Model& m) { return m.file_bytes(vault, path); });
  }

  // Must be declared before the data path, whose initializer uses it.
  nimbrel::testing::TempDir temp;
  std::filesystem::path data = temp / "data";
  fakeserver::FakeServer server;
  std::string vault;
};

TEST_F(RemoteProgram, FileCommandsOnTheServersCopy) {
  const auto written = on("fs_write", {{"path", "notes/milk.md"}, {"text", "- [ ] Buy milk"}});
  EXPECT_EQ(written["path"], "notes/milk.md");
  EXPECT_EQ(bytes_of("notes/milk.md"), "- [ ] Buy milk");
  EXPECT_EQ(on("fs_read", {{"path", "notes/milk.md"}})["text"], "- [ ] Buy milk");
  std::vector<std::string> listed;
  for (const auto& entry : on("fs_tree", nlohmann::json::object())) listed.push_back(entry["path"]);
  // The folder is listed as an entry of its own, although only the file was written.
  EXPECT_EQ(listed, (std::vector<std::string>{"notes", "notes/milk.md"}));
  EXPECT_EQ(on("fs_rename", {{"from", "notes/milk.md"}, {"to", "notes/dairy.md"}, {"parentRev", written["rev"]}})["path"],
            "notes/dairy.md");
  EXPECT_EQ(bytes_of("notes/milk.md"), std::nullopt);
  EXPECT_EQ(on("fs_delete", {{"path", "notes/dairy.md"}})["path"], "notes/dairy.md");
  EXPECT_EQ(bytes_of("notes/dairy.md"), std::nullopt);
  // Reading and listing add no change: the write is 1, the rename 2 and the delete 3, so the
  // latest revision is 3.
  const auto changes = on("fs_changes", {{"sinceRev", 0}});
  std::vector<std::string> ops;
  for (const auto& change : changes["changes"]) ops.push_back(change["op"]);
  EXPECT_EQ(ops, (std::vector<std::string>{"put", "rename", "delete"}));
  EXPECT_EQ(changes["latestRev"], 3);
  EXPECT_EQ(changes["changes"][0]["origin"]["device"].is_string(), true);
}

}  // namespace
}  // namespace nimbrel::program
