// Two devices of one user sync a vault through the fake server, one program run per step.
// Device A is "alpha" and device B "beta"; each has its own data folder and keychain.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/tests/program_devices.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/vault_routes.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

// Runs the program as separate processes for two devices of one user and checks, after each step,
// the copy folders, the fake server's model and its request log. A change travels from one
// device's folder to the server in that device's sync, and reaches the other folder in the other
// device's next sync, so the order of the sync calls decides who pushes first. The vault, server
// and both devices are fixture state shared by the steps of a test. Several tests kill a run
// midway or make the server fail, then check what the next run finds and repairs.
extern char** environ;

namespace nimbrel::program {
namespace {

using testing::Device;
using testing::read_bytes;
using testing::write_bytes;
using nlohmann::json;
namespace stdfs = std::filesystem;

// The same seed gives the same bytes on each run, and different seeds stand for different
// contents. Each 64-bit word fills eight bytes, lowest first.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = generator();
    // The second bound cuts the last word short: with size 10 the word at i = 8 fills only bytes 8
    // and 9.
    for (std::size_t j = 0; j < 8 && i + j < size; ++j) out[i + j] = static_cast<char>(word >> (8 * j));
  }
  return out;
}

// The files a copy shares with the server, by vault path: the store's own files and the
// trash stay out, the copy marker is in.
std::set<std::string> synced_files(const stdfs::path& root) {
  std::set<std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
    // Forward slashes and a path relative to the root make the result comparable with vault paths
    // and between the two copies.
    const std::string path = stdfs::relative(it->path(), root).generic_string();
    if (path == ".nimbrel" || path == ".trash") {
      // Must be called before the loop advances, or the iterator would enter the trash. The
      // .nimbrel folder is skipped as an entry but still entered, because vault.yaml inside it
      // counts.
      if (path == ".trash") it.disable_recursion_pending();
      continue;
    }
    if (path.starts_with(".nimbrel/") && path != ".nimbrel/vault.yaml") continue;
    if (it->is_regular_file()) out.insert(path);
  }
  return out;
}

// Returns the digest as printed, line end included, which is fine for comparing two results. It is
// empty when the program gives no output, so a caller must first check that its reference digest
// is not empty.
std::string b3sum(const stdfs::path& file) {
  const auto out = nimbrel::testing::program_output({"b3sum", "--no-names", file.string()});
  return out ? *out : std::string();
}

class SyncProgram : public testing::DevicesProgram {
 protected:
  // Copies the paths out inside with_model, so the returned set holds no reference into the
  // server's model.
  std::set<std::string> server_files() {
    return server->with_model([&](fakeserver::Model& m) {
      std::set<std::string> out;
      for (const auto& [path, file] : m.vault(vault).files) out.insert(path);
      return out;
    });
  }
};

// Covers a full round of create, rename and delete, with files written both straight to the folder
// and through fs_write.
TEST_F(SyncProgram, WhatAWritesAppearsOnB) {
  share_vault();
  write_bytes(alpha.copy / "notes" / "plan.md", "# Plan\n\nfirst step\n");
  write_bytes(alpha.copy / "img" / "cat.png", random_bytes(300 * 1024, 1));
  write_bytes(alpha.copy / "old.md", "to be renamed\n");
  write_bytes(alpha.copy / "gone.txt", "to be deleted\n");
  run(alpha, "fs_write", {{"vault", vault}, {"path", "notes/ideas.md"}, {"text", "an idea\n"}});
  run(alpha, "fs_write", {{"vault", vault}, {"path", "data/blob.bin"}, {"bytesBase64", "AAECAwQFBgc="}});
  // Alpha has to sync first: beta can pull only what is already on the server.
  EXPECT_EQ(sync_now(alpha)["state"], "synced");
  EXPECT_EQ(sync_now(beta)["state"], "synced");
  EXPECT_TRUE(read_bytes(beta.copy / "img" / "cat.png") == read_bytes(alpha.copy / "img" / "cat.png"));

  // From here the log holds just the rename and delete round, which is what the request counts
  // below measure.
  server->clear_log();
  run(alpha, "fs_rename", {{"vault", vault}, {"from", "old.md"}, {"to", "notes/renamed.md"}});
  stdfs::remove(alpha.copy / "gone.txt");
  sync_now(alpha);
  sync_now(beta);

  const std::set<std::string> files = synced_files(alpha.copy);
  EXPECT_EQ(synced_files(beta.copy), files);
  EXPECT_TRUE(files.contains("notes/renamed.md"));
  EXPECT_FALSE(files.contains("old.md"));
  EXPECT_FALSE(files.contains("gone.txt"));
  for (const std::string& file : files) {
    // cmp exits with 0 only when both files exist and hold the same bytes; equal path sets alone
    // would not show that.
    auto same = nimbrel::testing::run_program({"cmp", (alpha.copy / file).string(), (beta.copy / file).string()});
    EXPECT_TRUE(same && same->exit_code == 0) << file;
  }
  // The rename must reach the server as one rename request with no chunk upload, not as a delete
  // plus a new file.
  EXPECT_EQ(sent("POST", "rename").size(), 1u);
  EXPECT_TRUE(sent("PUT", "chunks/").empty());
  // A's journal position reaches its own last changes at its next pull, which moves nothing.
  server->clear_log();
  sync_now(alpha);
  EXPECT_TRUE(sent("GET", "files/").empty());
  EXPECT_EQ(synced_files(alpha.copy), files);
  const json a = status(alpha);
  const json b = status(beta);
  EXPECT_EQ(a["state"], "synced");
  EXPECT_EQ(b["state"], "synced");
  EXPECT_EQ(a["appliedRev"], b["appliedRev"]);
}

// Both devices edit the same two files from a common synced state. The binary file cannot be
// merged and yields a conflict copy; the text file has edits on different lines and is merged.
TEST_F(SyncProgram, EditsOnBothSidesKeepAConflictCopyOrMerge) {
  share_vault();
  write_bytes(alpha.copy / "img" / "cat.png", random_bytes(4096, 2));
  write_bytes(alpha.copy / "notes" / "plan.md", "one\ntwo\nthree\n");
  sync_now(alpha);
  sync_now(beta);

  const std::string a_bytes = random_bytes(4096, 3);
  const std::string b_bytes = random_bytes(4096, 4);
  write_bytes(alpha.copy / "img" / "cat.png", a_bytes);
  write_bytes(beta.copy / "img" / "cat.png", b_bytes);
  write_bytes(alpha.copy / "notes" / "plan.md", "one by alpha\ntwo\nthree\n");
  write_bytes(beta.copy / "notes" / "plan.md", "one\ntwo\nthree by beta\n");
  // Alpha pushes first, so beta is the one that meets a newer server version and must resolve it.
  // Alpha's second sync then fetches the result.
  sync_now(alpha);
  const json b = sync_now(beta);
  sync_now(alpha);

  // The version that reached the server first keeps the plain name on both devices; beta's bytes
  // survive under the conflict name.
  EXPECT_TRUE(read_bytes(alpha.copy / "img" / "cat.png") == a_bytes);
  EXPECT_TRUE(read_bytes(beta.copy / "img" / "cat.png") == a_bytes);
  std::vector<std::string> copies;
  for (const auto& item : stdfs::directory_iterator(beta.copy / "img")) {
    const std::string name = item.path().filename().string();
    if (name != "cat.png") copies.push_back(name);
  }
  // An assertion that stops the test, because the lines below index copies[0].
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(copies[0].starts_with("cat (conflict from beta ")) << copies[0];
  EXPECT_TRUE(copies[0].ends_with(").png")) << copies[0];
  EXPECT_TRUE(read_bytes(beta.copy / "img" / copies[0]) == b_bytes);
  EXPECT_EQ(b["state"], "conflict");
  // Two files were edited on both sides but one conflict is counted, as the merged text file is
  // not one.
  EXPECT_EQ(b["conflicts"], 1);

  const std::string merged = read_bytes(alpha.copy / "notes" / "plan.md");
  EXPECT_EQ(merged, "one by alpha\ntwo\nthree by beta\n");
  EXPECT_EQ(read_bytes(beta.copy / "notes" / "plan.md"), merged);
  // A clean merge leaves no conflict copy next to the note.
  for (const auto& item : stdfs::directory_iterator(alpha.copy / "notes")) {
    EXPECT_EQ(item.path().filename(), "plan.md");
  }
}

// Deleting 30 of 100 pages at once must be reported as held and must not spread to the server or
// to the other device.
TEST_F(SyncProgram, AMassDeleteIsHeld) {
  share_vault();
  for (int i = 0; i < 100; ++i) write_bytes(alpha.copy / "pages" / ("p" + std::to_string(i) + ".md"), "page\n");
  sync_now(alpha);
  sync_now(beta);
  for (int i = 0; i < 30; ++i) stdfs::remove(alpha.copy / "pages" / ("p" + std::to_string(i) + ".md"));

  const json held = sync_now(alpha);
  EXPECT_EQ(held["deletesHeld"]["count"], 30);
  // Had the deletions reached the server, this sync would carry them into beta's folder.
  sync_now(beta);
  std::size_t pages = 0;
  // The bool adds 1 for each path under pages/, so other files of the vault do not count.
  for (const std::string& path : server_files()) pages += path.starts_with("pages/");
  EXPECT_EQ(pages, 100u);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(beta.copy / "pages"), stdfs::directory_iterator()), 100);
}

// An interrupted push must resume without sending a page twice or skipping one.
TEST_F(SyncProgram, APushKilledMidwayEndsWithOnePutPerPage) {
  share_vault();
  for (int i = 0; i < 300; ++i) {
    write_bytes(alpha.copy / ("page" + std::to_string(i) + ".md"), "page " + std::to_string(i) + "\n");
  }
  const pid_t pid = start(alpha, "sync_now", {{"vault", vault}});
  // Waits until 100 of the 300 pages are committed, so the kill lands with work both done and left
  // to do.
  ASSERT_TRUE(server->wait_for_commits(100, std::chrono::seconds(60)));
  ASSERT_TRUE(kill_now(pid)) << "the push ended before it was killed";

  const json done = sync_now(alpha);
  EXPECT_EQ(done["pending"], 0);
  EXPECT_EQ(done["state"], "synced");
  std::map<std::string, int> puts;
  // The server's change list spans both the killed run and the one after it, so a page pushed
  // again would show a count of 2.
  server->with_model([&](fakeserver::Model& m) {
    for (const auto& change : m.vault(vault).changes) {
      if (change.op == contracts::ChangeOp::put) ++puts[change.path];
    }
  });
  // A page that was never pushed is missing from the map and reads as 0, so this check catches
  // lost pages as well as repeated ones.
  for (int i = 0; i < 300; ++i) EXPECT_EQ(puts["page" + std::to_string(i) + ".md"], 1) << i;
  for (const std::string& path : synced_files(alpha.copy)) EXPECT_EQ(path.find("(conflict from"), std::string::npos);
  // SQLite prints a single "ok" when it finds no damage. A failed launch gives no value, which
  // also differs from the expected text.
  const auto check = nimbrel::testing::program_output(
      {"sqlite3", (alpha.data / "vaults" / vault / "sync.db").string(), "PRAGMA integrity_check;"});
  EXPECT_EQ(check, "ok\n");
}

// An interrupted download must keep the chunks it already has, and the next run may repeat no more
// than those under way at the kill.
TEST_F(SyncProgram, APullKilledMidwayFetchesNoStagedChunkAgain) {
  share_vault();
  const stdfs::path big = alpha.copy / "video.bin";
  write_bytes(big, random_bytes(std::size_t{64} << 20, 5));
  sync_now(alpha);
  const std::string whole = b3sum(big);
  // Without this, two failed digests would compare as equal further down.
  ASSERT_FALSE(whole.empty());

  server->clear_log();
  // Slowing each chunk answer by 100 ms keeps the pull running long enough to be killed partway.
  server->inject({"GET", fakeserver::vault_path_regex(vault, "chunks/[^/]+"), fakeserver::Fault::sleep(std::chrono::milliseconds(100)), 0});
  const pid_t pid = start(beta, "sync_now", {{"vault", vault}});
  // Polls for at most 600 times 50 ms, or 30 seconds, until five chunk requests are logged.
  for (int waited = 0; waited < 600 && sent("GET", "chunks/").size() < 5; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(sent("GET", "chunks/").size(), 5u);
  ASSERT_TRUE(kill_now(pid)) << "the pull ended before it was killed";
  // Chunks in flight at the kill may not have been stored yet, so the peak number of parallel
  // requests bounds the allowed repeats.
  const int in_flight = server->stats("GET", fakeserver::CHUNK_ROUTE).most_in_flight;
  // The file may be missing at this point, but if it exists under its final name it must be
  // complete.
  if (stdfs::exists(beta.copy / "video.bin")) {
    EXPECT_EQ(b3sum(beta.copy / "video.bin"), whole);
  }

  // Drops the delay but not the log, since the count below needs the requests of both runs.
  server->clear_faults();
  sync_now(beta);
  EXPECT_EQ(b3sum(beta.copy / "video.bin"), whole);
  std::map<std::string, int> fetches;
  for (const auto& each : sent("GET", "chunks/")) ++fetches[each.path];
  int again = 0;
  // Counts the extra fetches: a chunk asked for once adds 0, one asked for twice adds 1.
  for (const auto& [path, count] : fetches) again += count - 1;
  EXPECT_LE(again, std::max(in_flight, 1));
}

// The pull commits each manifest page's small files together; a run killed at a page's end,
// about when that commit runs, leaves nothing the next run would take for a local edit: the
// copy ends equal to A's, with no conflict copy and nothing pushed back.
TEST_F(SyncProgram, APullOfSmallPagesKilledAtItsPageCommitsLosesNothingAndPushesNothingBack) {
  share_vault();
  server->with_model([](fakeserver::Model& m) { m.page_size = 100; });
  for (int i = 0; i < 400; ++i) {
    // Spreads the pages over four folders of 100 each; page 5, for example, goes to p1.
    write_bytes(alpha.copy / ("p" + std::to_string(i % 4)) / ("page" + std::to_string(i) + ".md"),
                "page " + std::to_string(i) + "\n");
  }
  sync_now(alpha);
  // Taken before beta's first run, so any push by beta would show as a higher revision at the end.
  const auto served = server->with_model([&](fakeserver::Model& m) { return m.vault(vault).latest_rev; });

  // A new manifest page starts after every 100 files, so the kills fall about when a page commits.
  int killed = 0;
  // The log is cleared in each round, so the target counts the requests of that run alone. The
  // values lie just before, at and just after the 100-file page size.
  for (const std::size_t at : {98u, 100u, 100u, 101u, 104u}) {
    server->clear_log();
    const pid_t pid = start(beta, "sync_now", {{"vault", vault}});
    // Sleeps of half a millisecond let the kill follow the chosen request closely; the wait still
    // ends after 60,000 sleeps, or about 30 seconds.
    for (int waited = 0; waited < 60'000 && sent("GET", "files/").size() < at; ++waited) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (!kill_now(pid)) break;  // it ended: everything came
    ++killed;
  }
  // If each run had finished by itself, the checks below would say nothing about interrupted
  // pulls.
  EXPECT_GT(killed, 0) << "no run was killed";

  const json done = sync_now(beta);
  EXPECT_EQ(done["pending"], 0);
  EXPECT_EQ(done["state"], "synced");
  EXPECT_EQ(synced_files(beta.copy), synced_files(alpha.copy));
  for (int i = 0; i < 400; ++i) {
    const auto path = stdfs::path("p" + std::to_string(i % 4)) / ("page" + std::to_string(i) + ".md");
    EXPECT_EQ(read_bytes(beta.copy / path), "page " + std::to_string(i) + "\n") << path;
  }
  EXPECT_EQ(server->with_model([&](fakeserver::Model& m) { return m.vault(vault).latest_rev; }), served)
      << "B pushed pages it only pulled";
  // Beta keeps one database inside the copy and one in its data folder, and the kills could have
  // hit a write to either.
  for (const auto& db : {beta.copy / ".nimbrel" / "index.db", beta.data / "vaults" / vault / "sync.db"}) {
    EXPECT_EQ(nimbrel::testing::program_output({"sqlite3", db.string(), "PRAGMA integrity_check;"}), "ok\n") << db;
  }
}

TEST_F(SyncProgram, AGoneFolderPausesTheCopyAndLosesNothing) {
  share_vault();
  write_bytes(alpha.copy / "plan.md", "kept\n");
  sync_now(alpha);
  const std::set<std::string> before = server_files();
  // The whole folder vanishes, as opposed to being emptied. Reading that as the deletion of each
  // file would wipe the vault on the server.
  stdfs::rename(alpha.copy, temp / "moved");

  const json error = failure(alpha, "sync_now", {{"vault", vault}});
  EXPECT_EQ(error["code"], "unavailable");
  EXPECT_TRUE(error.value("message", std::string()).starts_with("the copy is paused: ")) << error;
  EXPECT_EQ(server_files(), before);
}

TEST_F(SyncProgram, AStoppedServerChangesNothing) {
  share_vault();
  write_bytes(alpha.copy / "plan.md", "written while offline\n");
  // Destroys the fake server, so nothing after this line may use the server or helpers that read
  // it.
  server.reset();

  const json error = failure(alpha, "sync_now", {{"vault", vault}});
  EXPECT_EQ(error["code"], "unavailable");
  EXPECT_TRUE(error.value("message", std::string()).starts_with("the server cannot be reached: ")) << error;
  EXPECT_EQ(read_bytes(alpha.copy / "plan.md"), "written while offline\n");
}

// Each run is a new process: what sync_status says must come from what the copy recorded.
TEST_F(SyncProgram, AFreshRunReportsUnpushedEditsAndTheLastFailure) {
  share_vault();
  EXPECT_EQ(sync_now(alpha)["state"], "synced");
  EXPECT_EQ(status(alpha)["state"], "synced");

  // The edit is recorded by one process and reported by another, with no sync in between.
  run(alpha, "fs_write", {{"vault", vault}, {"path", "plan.md"}, {"text", "waits for a push\n"}});
  json waiting = status(alpha);
  EXPECT_EQ(waiting["pending"], 1) << waiting;
  EXPECT_NE(waiting["state"], "synced") << waiting;

  // Fails GET requests under this vault's routes, so the sync breaks while the server still
  // answers.
  server->inject({"GET", fakeserver::vault_path_regex(vault, ".*"), fakeserver::Fault::answer(503), 0});
  const json error = failure(alpha, "sync_now", {{"vault", vault}});
  EXPECT_EQ(error["code"], "unavailable") << error;
  const json failed = status(alpha);
  EXPECT_EQ(failed["state"], "offline") << failed;
  // The failed sync must neither drop the waiting edit nor erase the time of the earlier success.
  EXPECT_EQ(failed["pending"], 1) << failed;
  EXPECT_TRUE(failed.contains("lastOk")) << failed;

  server->clear_faults();
  EXPECT_EQ(sync_now(alpha)["state"], "synced");
  const json after = status(alpha);
  EXPECT_EQ(after["state"], "synced") << after;
  EXPECT_EQ(after["pending"], 0) << after;
}

// A copy none of whose cycles succeeded is not said to be synced by a later run, even when its
// recorded failure is gone (a sync.db too full to keep it).
TEST_F(SyncProgram, AFreshRunOfACopyNeverSyncedDoesNotSaySynced) {
  if (!nimbrel::testing::program_available("sqlite3")) GTEST_SKIP() << "sqlite3 program missing";
  vault = run(alpha, "vault_create", {{"server", server->url()}, {"name", "Plans"}})["id"];
  ASSERT_FALSE(run(beta, "vaults_list", json::object()).empty());
  // Set before beta adds its copy, so that copy has no successful cycle. This is also why the
  // vault is created here by hand.
  server->inject({"GET", fakeserver::vault_path_regex(vault, ".*"), fakeserver::Fault::answer(503), 0});
  const json added = run(beta, "vault_add_copy", {{"vault", vault}, {"path", beta.copy.string()}});
  // Adding the copy succeeds even though its first sync fails; the failure comes back as a field
  // of the answer.
  ASSERT_TRUE(added.contains("firstSyncError")) << added;
  const stdfs::path state = beta.data / "vaults" / vault / "sync.db";
  // Removes the recorded failure behind the program's back, leaving status to judge by the absence
  // of a recorded success.
  const auto cleared = nimbrel::testing::run_program({"sqlite3", state.string(), "DELETE FROM meta WHERE key = 'last_cycle_error'"},
                                                     {.error_output = nimbrel::testing::ErrorOutput::merge});
  ASSERT_TRUE(cleared && cleared->exit_code == 0);

  const json never = status(beta);
  EXPECT_EQ(never["state"], "offline") << never;
  EXPECT_FALSE(never.contains("lastOk")) << never;
  EXPECT_EQ(never["pending"], 0) << never;

  server->clear_faults();
  EXPECT_EQ(sync_now(beta)["state"], "synced");
  EXPECT_EQ(status(beta)["state"], "synced");
}

}  // namespace
}  // namespace nimbrel::program
