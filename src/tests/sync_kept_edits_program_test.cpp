// Two devices through the real program: an edit is never lost to the sync, whatever happens
// around it (an outside editor saving during a cycle, a lost commit answer, a run killed,
// downloads that fail), and one bad path never keeps the rest of a copy from syncing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "src/tests/program_devices.h"

namespace nimbrel::program {
namespace {

using testing::Device;
using testing::read_bytes;
using testing::write_bytes;
using nlohmann::json;
namespace stdfs = std::filesystem;
using fakeserver::Fault;

// The conflict copies anywhere in a copy folder.
std::vector<std::string> conflict_copies(const stdfs::path& root) {
  std::vector<std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (name == ".trash" || name == ".nimbrel") {
      it.disable_recursion_pending();
      continue;
    }
    if (name.find(" (conflict from ") != std::string::npos) out.push_back(stdfs::relative(it->path(), root).string());
  }
  return out;
}

class KeptEdits : public testing::DevicesProgram {
 protected:
  std::optional<std::string> on_server(const std::string& path) {
    return server->with_model([&](fakeserver::Model& m) -> std::optional<std::string> {
      if (!m.vault(vault).files.contains(path)) return std::nullopt;
      return m.file_bytes(vault, path);
    });
  }
  void inject(const std::string& method, const std::string& tail, Fault fault, int times = 1) {
    server->inject({method, fakeserver::vault_path_regex(vault, tail), std::move(fault), times});
  }
  // The editor's save, made while the server answers a request matching `method` and `tail`,
  // before the answer leaves.
  void save_during(const std::string& method, const std::string& tail, const stdfs::path& file, std::string bytes) {
    inject(method, tail, Fault::rewrite([file, bytes](std::string body) {
      write_bytes(file, bytes);
      return body;
    }));
  }
};

// B's outside editor saves between B's rescan and the server's change reaching the file.
struct OutsideEdit {
  std::string name;
  bool deleted_on_a;
  std::string hold;  // the request during whose answer B's editor saves
  bool conflict_copy;
};
class OutsideEdits : public KeptEdits, public ::testing::WithParamInterface<OutsideEdit> {};

TEST_P(OutsideEdits, AreNeverLost) {
  const OutsideEdit& k = GetParam();
  share_vault();
  write_bytes(alpha.copy / "n" / "p000.md", "first line\n");
  sync_now(alpha);
  sync_now(beta);
  if (k.deleted_on_a) {
    stdfs::remove(alpha.copy / "n" / "p000.md");
  } else {
    write_bytes(alpha.copy / "n" / "p000.md", "first line\nfrom alpha\n");
  }
  sync_now(alpha);
  const std::string mine = "first line\nfrom beta's editor, during the cycle\n";
  if (k.hold == "manifest") {
    save_during("GET", "manifest", beta.copy / "n" / "p000.md", mine);
  } else {
    // B's own edit is merged by the server; the editor saves again while the answer is out.
    write_bytes(beta.copy / "n" / "p000.md", "first line\nfrom beta\n");
    save_during("PUT", k.hold, beta.copy / "n" / "p000.md", mine);
  }
  sync_now(beta);
  sync_now(beta);
  sync_now(alpha);

  const auto copies = conflict_copies(beta.copy);
  ASSERT_EQ(copies.size(), k.conflict_copy ? 1u : 0u);
  const std::string kept = k.conflict_copy ? read_bytes(beta.copy / copies[0]) : read_bytes(beta.copy / "n" / "p000.md");
  EXPECT_NE(kept.find("from beta's editor, during the cycle"), std::string::npos) << kept;
  EXPECT_EQ(on_server(k.conflict_copy ? copies[0] : "n/p000.md"), kept);
  if (!k.deleted_on_a) {
    EXPECT_NE(kept.find("from alpha"), std::string::npos) << kept;
  }
}

INSTANTIATE_TEST_SUITE_P(KeptEdits, OutsideEdits,
                         ::testing::Values(OutsideEdit{"Download", false, "manifest", false},
                                           OutsideEdit{"Delete", true, "manifest", true},
                                           OutsideEdit{"MergedDownload", false, "files/n/p000.md", false}),
                         [](const auto& info) { return info.param.name; });

// A's commit went through but A never recorded it (its answer cut, or the run killed); the
// pages are edited again: no conflict copy of A's own text, and the newest edit wins.
struct UnrecordedCommit {
  std::string name;
  std::string extension;
  bool killed;
};
class UnrecordedCommits : public KeptEdits, public ::testing::WithParamInterface<UnrecordedCommit> {};

TEST_P(UnrecordedCommits, AreTheBaseOfTheNextEdit) {
  const UnrecordedCommit& k = GetParam();
  share_vault();
  const int pages = k.killed ? 120 : 1;
  const auto page = [&](int i) { return "p" + std::to_string(i) + k.extension; };
  for (int i = 0; i < pages; ++i) write_bytes(alpha.copy / page(i), "one\n");
  sync_now(alpha);
  for (int i = 0; i < pages; ++i) write_bytes(alpha.copy / page(i), "one\ntwo\n");
  if (k.killed) {
    const std::uint64_t first = server->with_model([&](fakeserver::Model& m) { return m.vault(vault).latest_rev; });
    const pid_t pid = start(alpha, "sync_now", {{"vault", vault}});
    // Past the first batch of records, well before the last commit.
    ASSERT_TRUE(server->wait_for_commits(pages + 50, std::chrono::seconds(60)));
    ASSERT_TRUE(kill_now(pid)) << "the push ended before it was killed";
    ASSERT_GT(server->with_model([&](fakeserver::Model& m) { return m.vault(vault).latest_rev; }), first);
  } else {
    inject("PUT", "files/" + page(0), Fault::close_mid_body());
    failure(alpha, "sync_now", {{"vault", vault}});
    ASSERT_EQ(on_server(page(0)), "one\ntwo\n");
  }
  for (int i = 0; i < pages; ++i) write_bytes(alpha.copy / page(i), "one\ntwo\nthree\n");
  const json done = sync_now(alpha);
  EXPECT_EQ(done["state"], "synced");
  EXPECT_TRUE(conflict_copies(alpha.copy).empty());
  for (int i = 0; i < pages; ++i) {
    EXPECT_EQ(read_bytes(alpha.copy / page(i)), "one\ntwo\nthree\n") << page(i);
    EXPECT_EQ(on_server(page(i)), "one\ntwo\nthree\n") << page(i);
  }
}

INSTANTIATE_TEST_SUITE_P(KeptEdits, UnrecordedCommits,
                         ::testing::Values(UnrecordedCommit{"CutAnswerPage", ".md", false},
                                           UnrecordedCommit{"CutAnswerTable", ".csv", false},
                                           UnrecordedCommit{"KilledPages", ".md", true},
                                           UnrecordedCommit{"KilledTables", ".csv", true}),
                         [](const auto& info) { return info.param.name; });

// One path that cannot go this cycle; an unrelated new page still reaches the server in it.
class BadPaths : public KeptEdits, public ::testing::WithParamInterface<std::string> {
 protected:
  void arrange(const std::string& which) {
    if (which == "LongConflictPath") {
      std::string folder;
      for (int i = 0; i < 4; ++i) folder += std::string(249, 'd') + "/";
      const std::string deep = folder + "a.bin";  // 1,005 bytes: no conflict copy name fits beside it
      write_bytes(alpha.copy / deep, "v1");
      sync_now(alpha);
      sync_now(beta);
      write_bytes(alpha.copy / deep, "alpha's");
      sync_now(alpha);
      write_bytes(beta.copy / deep, "beta's");
    } else if (which == "BusyFile") {
      // Rewritten each time the push asks which chunks the server lacks.
      write_bytes(beta.copy / "busy.log", std::string(300'000, 'a'));
      auto round = std::make_shared<std::atomic<int>>(0);
      inject("POST", "chunks/missing", Fault::rewrite([this, round](std::string body) {
               write_bytes(beta.copy / "busy.log", std::string(300'000, static_cast<char>('b' + (*round)++ % 20)));
               return body;
             }),
             0);
    } else {
      write_bytes(alpha.copy / "docs" / "a.md", "a page\n");
      sync_now(alpha);
      stdfs::create_directories(temp / "elsewhere");
      stdfs::create_directory_symlink(temp / "elsewhere", beta.copy / "docs");
    }
  }
};

TEST_P(BadPaths, LetTheRestSync) {
  share_vault();
  arrange(GetParam());
  write_bytes(beta.copy / "fresh.md", "a new page\n");
  sync_now(beta);
  EXPECT_EQ(on_server("fresh.md"), "a new page\n");
  const json again = sync_now(beta);
  EXPECT_TRUE(again.is_object()) << "the next cycle fails";
}

INSTANTIATE_TEST_SUITE_P(KeptEdits, BadPaths, ::testing::Values("LongConflictPath", "BusyFile", "SymlinkedFolder"));

// A conflict copy is kept, then the download fails or the run is killed, again and again:
// each file ends with one conflict copy.
class RetriedDownloads : public KeptEdits, public ::testing::WithParamInterface<bool> {};

TEST_P(RetriedDownloads, MakeOneConflictCopy) {
  const bool killed = GetParam();
  share_vault();
  const int files = killed ? 60 : 1;
  const auto file = [](int i) { return "img/f" + std::to_string(i) + ".png"; };
  for (int i = 0; i < files; ++i) write_bytes(alpha.copy / file(i), "v1 " + std::to_string(i));
  sync_now(alpha);
  sync_now(beta);
  for (int i = 0; i < files; ++i) {
    write_bytes(alpha.copy / file(i), "alpha's " + std::to_string(i));
    write_bytes(beta.copy / file(i), "beta's " + std::to_string(i));
  }
  sync_now(alpha);
  if (killed) {
    inject("GET", "files/.*", Fault::sleep(std::chrono::milliseconds(20)), 0);
    for (int round = 0; round < 3; ++round) {
      server->clear_log();
      const pid_t pid = start(beta, "sync_now", {{"vault", vault}});
      for (int waited = 0; waited < 1200 && sent("GET", "files/").size() < 10; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      kill_now(pid);
    }
    server->clear_faults();
  } else {
    inject("GET", "files/" + file(0), Fault::answer(500, R"({"error":{"code":"internal","message":"x"}})"), 3);
    for (int round = 0; round < 3; ++round) failure(beta, "sync_now", {{"vault", vault}});
  }
  const json done = sync_now(beta);
  EXPECT_EQ(done["conflicts"], files);
  EXPECT_EQ(conflict_copies(beta.copy).size(), static_cast<std::size_t>(files));
  for (int i = 0; i < files; ++i) EXPECT_EQ(read_bytes(beta.copy / file(i)), "alpha's " + std::to_string(i));
}

INSTANTIATE_TEST_SUITE_P(KeptEdits, RetriedDownloads, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Killed" : "Failed"; });

// Paths that never sync are counted in the status, with why.
TEST_F(KeptEdits, TheStatusCountsSkippedPaths) {
  share_vault();
  write_bytes(alpha.copy / "n.md", "a page on alpha\n");
  sync_now(alpha);
  write_bytes(beta.copy / ".nimbrelignore", "*.tmp\n");
  write_bytes(beta.copy / "n.md" / "keep.tmp", "in the way, and ignored");
  write_bytes(beta.copy / "what?.md", "refused here\n");
  const json status = sync_now(beta);
  ASSERT_TRUE(status.contains("skipped")) << status;
  EXPECT_EQ(status["skipped"]["count"], 2);
  std::vector<std::string> paths;
  for (const json& each : status["skipped"]["paths"]) paths.push_back(each["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"n.md", "what?.md"}));
  // A new run says the same of the server's file from what the copy recorded.
  const json again = this->status(beta);
  ASSERT_TRUE(again.contains("skipped")) << again;
  EXPECT_EQ(again["skipped"]["paths"][0], status["skipped"]["paths"][0]) << again;
  EXPECT_EQ(again["state"], status["state"]) << again;
}

// A copy whose folder was moved away stays closed: its folder is not made again, nothing is
// written where it was, and the status says why until the user answers.
TEST_F(KeptEdits, AMovedFolderIsNotMadeAgain) {
  share_vault();
  write_bytes(alpha.copy / "plan.md", "kept\n");
  sync_now(alpha);
  stdfs::rename(alpha.copy, temp / "moved");

  const std::vector<std::pair<std::string, json>> commands = {
      {"sync_status", {{"vault", vault}}},
      {"sync_now", {{"vault", vault}}},
      {"sync_pause", {{"vault", vault}, {"paused", true}}},
  };
  for (const auto& [command, args] : commands) {
    const json error = failure(alpha, command, args);
    EXPECT_EQ(error["code"], "unavailable") << command << " " << error;
    EXPECT_FALSE(stdfs::exists(alpha.copy)) << command;
  }
  const json error = failure(alpha, "sync_now", {{"vault", vault}});
  EXPECT_EQ(error["message"], "the copy is paused: " + alpha.copy.string() + " is missing");

  const json moved = run(alpha, "sync_answer_folder",
                         {{"vault", vault}, {"choice", "relocate"}, {"path", (temp / "moved").string()}});
  EXPECT_EQ(moved["state"], "synced") << moved;
  EXPECT_EQ(read_bytes(temp / "moved" / "plan.md"), "kept\n");
  EXPECT_FALSE(stdfs::exists(alpha.copy));
}

}  // namespace
}  // namespace nimbrel::program
