// The sync commands that control one copy, through the real program, one run per step:
// status, sync now, the copy's own pause, conflict dismissal and the view-only restore.
// Device A ("alpha") is ada's; device B ("beta") is ada's too, device C ("gamma") bob's, who
// may only view the vault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/tests/program_devices.h"

namespace nimbrel::program::copy_control {
namespace {

using testing::Device;
using testing::read_bytes;
using testing::write_bytes;
using nlohmann::json;
namespace stdfs = std::filesystem;

class CopyControlProgram : public testing::DevicesProgram {
 protected:
  json stored_record(const Device& device) {
    std::ifstream in(device.data / "vaults.json");
    const json document = json::parse(in);
    for (const json& each : document["vaults"]) {
      if (each["id"] == vault) return each;
    }
    return nullptr;
  }

  // Bob's copy on gamma, of ada's vault with the plan in it, which he may only view.
  void view_only_gamma() {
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
  }

  // cat.bin changed on `device` and on alpha before either heard of the other's change: the
  // device keeps its bytes beside alpha's as a conflict copy.
  void conflicting_cat(Device& device, const std::string& mine) {
    write_bytes(alpha.copy / "cat.bin", "first");
    sync_now(alpha);
    sync_now(device);
    write_bytes(alpha.copy / "cat.bin", "alpha's");
    write_bytes(device.copy / "cat.bin", mine);
    sync_now(alpha);
    ASSERT_EQ(sync_now(device)["state"], "conflict");
  }

  Device gamma{.name = "gamma"};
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
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(run(alpha, "sync_pause", {{"vault", vault}, {"paused", true}})["state"], "offline");
  EXPECT_TRUE(sent().empty());

  EXPECT_EQ(run(alpha, "sync_pause", {{"vault", vault}, {"paused", false}})["state"], "synced");
  EXPECT_EQ(stored_record(alpha)["paused"], false);
  EXPECT_EQ(sync_now(alpha)["state"], "synced");
  EXPECT_FALSE(sent().empty());
  sync_now(beta);
  EXPECT_EQ(read_bytes(beta.copy / "plan.md"), "held back\n");
}

TEST_F(CopyControlProgram, DismissedConflictCopiesStayAsFiles) {
  share_vault();
  conflicting_cat(beta, "beta's");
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
  view_only_gamma();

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

// Each status below is a run of its own, as a second command asks after the first.
TEST_F(CopyControlProgram, AViewCopySaysWhatItHoldsInEveryLaterRun) {
  view_only_gamma();
  write_bytes(gamma.copy / "plan.md", "bob's own plan\n");
  write_bytes(gamma.copy / "mine.md", "bob's page\n");
  const json held = json{{"count", 2}, {"paths", {"mine.md", "plan.md"}}};
  const json synced = sync_now(gamma);
  EXPECT_EQ(synced["state"], "held");
  EXPECT_EQ(synced["changesHeld"], held);
  const json later = status(gamma);
  EXPECT_EQ(later["state"], "held");
  EXPECT_EQ(later["changesHeld"], held);
  EXPECT_EQ(later["pending"], 0);

  // A file bob changed that ada changed too: his bytes stay beside hers as a conflict copy.
  conflicting_cat(gamma, "bob's");
  const json copies = status(gamma)["conflictCopies"];
  ASSERT_EQ(copies.size(), 1u);
  ASSERT_TRUE(stdfs::exists(gamma.copy / copies[0].get<std::string>()));

  // Put back, nothing is held and no conflict copy is named that the folder no longer has.
  const json restored = run(gamma, "sync_restore_view_only", {{"vault", vault}});
  EXPECT_FALSE(stdfs::exists(gamma.copy / copies[0].get<std::string>()));
  for (const json& answer : {restored, status(gamma)}) {
    EXPECT_EQ(answer["conflicts"], 0) << answer;
    EXPECT_FALSE(answer.contains("conflictCopies")) << answer;
    EXPECT_FALSE(answer.contains("changesHeld")) << answer;
    EXPECT_EQ(answer["state"], "synced") << answer;
  }
}

}  // namespace
}  // namespace nimbrel::program::copy_control
