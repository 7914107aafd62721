// The answers to held deletes and to a missing copy folder, through the real program: two
// devices of one user, "alpha" (A) and "beta" (B), each with its data folder and keychain,
// one program run per step.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "src/tests/program_devices.h"

namespace nimbrel::program::answers {
namespace {

using testing::read_bytes;
using testing::write_bytes;
using nlohmann::json;
namespace stdfs = std::filesystem;

std::string page(int i) { return "pages/p" + std::to_string(i) + ".md"; }
std::string page_text(int i) { return "page " + std::to_string(i) + "\n"; }

class AnswerProgram : public testing::DevicesProgram {
 protected:
  // A shares the vault, writes 40 pages and syncs them; B syncs them too.
  void forty_pages_on_both() {
    share_vault();
    for (int i = 0; i < 40; ++i) write_bytes(alpha.copy / page(i), page_text(i));
    ASSERT_EQ(sync_now(alpha)["state"], "synced");
    ASSERT_EQ(sync_now(beta)["state"], "synced");
    ASSERT_EQ(read_bytes(beta.copy / page(39)), page_text(39));
  }

  json answer_deletes(const testing::Device& device, std::string_view choice) {
    return run(device, "sync_answer_deletes", {{"vault", vault}, {"choice", choice}});
  }
  json answer_folder(const testing::Device& device, json args) {
    args["vault"] = vault;
    return run(device, "sync_answer_folder", args);
  }
  std::set<std::string> server_pages() {
    return server->with_model([&](fakeserver::Model& m) {
      std::set<std::string> out;
      for (const auto& [path, file] : m.vault(vault).files) {
        if (path.starts_with("pages/")) out.insert(path);
      }
      return out;
    });
  }
};

TEST_F(AnswerProgram, HeldDeletesAreBroughtBackDeletedEverywhereAndKeptOnTheOtherDevice) {
  forty_pages_on_both();
  const auto delete_25_on_a = [&] {
    for (int i = 0; i < 25; ++i) stdfs::remove(alpha.copy / page(i));
    const json held = sync_now(alpha);
    EXPECT_EQ(held["deletesHeld"]["count"], 25) << held;
  };

  delete_25_on_a();
  const json back = answer_deletes(alpha, "bringBack");
  EXPECT_FALSE(back.contains("deletesHeld")) << back;
  for (int i = 0; i < 25; ++i) EXPECT_EQ(read_bytes(alpha.copy / page(i)), page_text(i)) << i;
  EXPECT_EQ(server_pages().size(), 40u);

  delete_25_on_a();
  const json everywhere = answer_deletes(alpha, "deleteEverywhere");
  EXPECT_FALSE(everywhere.contains("deletesHeld")) << everywhere;
  EXPECT_EQ(server_pages().size(), 15u);

  // B's pull holds the 25 deletes; keeping them leaves the pages on B alone.
  const json held = sync_now(beta);
  ASSERT_EQ(held["incomingDeletesHeld"]["count"], 25) << held;
  EXPECT_EQ(held["incomingDeletesHeld"]["by"][0]["origin"], (json{{"device", alpha.id}})) << held;
  const json kept = answer_deletes(beta, "keepHere");
  EXPECT_FALSE(kept.contains("incomingDeletesHeld")) << kept;
  EXPECT_EQ(kept["keptLocal"], 25);
  const std::string ignored = read_bytes(beta.copy / ".nimbrel" / "ignore.local");
  for (int i = 0; i < 25; ++i) {
    EXPECT_NE(ignored.find(page(i)), std::string::npos) << i;
    EXPECT_EQ(read_bytes(beta.copy / page(i)), page_text(i)) << i;
  }
  EXPECT_EQ(server_pages().size(), 15u);
  const json again = sync_now(beta);
  EXPECT_FALSE(again.contains("incomingDeletesHeld")) << again;

  const json wrong = failure(beta, "sync_answer_deletes", {{"vault", vault}, {"choice", "KeepHere"}});
  EXPECT_EQ(wrong["code"], "bad_request");
}

TEST_F(AnswerProgram, AMissingFolderIsRelocatedDownloadedAgainOrStopped) {
  forty_pages_on_both();

  // Moved: pointed at its new place, the copy syncs from there in the next run.
  const stdfs::path moved = temp / "alpha" / "Plans moved";
  stdfs::rename(alpha.copy, moved);
  EXPECT_EQ(failure(alpha, "sync_now", {{"vault", vault}})["code"], "unavailable");
  const json relocated = answer_folder(alpha, {{"choice", "relocate"}, {"path", moved.string()}});
  EXPECT_EQ(relocated["folderMissing"], false) << relocated;
  write_bytes(moved / "after-the-move.md", "written in the new place\n");
  EXPECT_EQ(sync_now(alpha)["state"], "synced");
  EXPECT_EQ(server->with_model([&](fakeserver::Model& m) { return m.vault(vault).files.count("after-the-move.md"); }),
            1u);

  // Gone: made again where it was, from the server.
  stdfs::remove_all(beta.copy);
  EXPECT_EQ(failure(beta, "sync_now", {{"vault", vault}})["code"], "unavailable");
  const json downloaded = answer_folder(beta, {{"choice", "download"}});
  EXPECT_EQ(downloaded["folderMissing"], false) << downloaded;
  for (int i = 0; i < 40; ++i) EXPECT_EQ(read_bytes(beta.copy / page(i)), page_text(i)) << i;
  EXPECT_EQ(sync_now(beta)["state"], "synced");
  EXPECT_EQ(read_bytes(beta.copy / "after-the-move.md"), "written in the new place\n");

  // Stopped: the vault is no longer synced on B.
  const json stopped = answer_folder(beta, {{"choice", "stop"}});
  EXPECT_EQ(stopped["state"], "offline");
  EXPECT_FALSE(stopped.contains("lastOk"));
  EXPECT_EQ(failure(beta, "sync_status", {{"vault", vault}})["message"], "this vault has no local copy");
}

}  // namespace
}  // namespace nimbrel::program::answers
