// Edits that must survive the sync: an outside editor saving during a cycle, the copy's own
// commit whose answer was lost, downloads that keep failing, and one path that must not keep
// the rest of the copy from syncing.
#include <gtest/gtest.h>
#include <unistd.h>

#include "libs/syncclient/client/conflict_copy.h"
#include "libs/syncclient/tests/copy_fixture.h"

namespace nimbrel::syncclient {
namespace {

using namespace testing;
namespace stdfs = std::filesystem;

const codec::UtcTime march7 =
    codec::UtcTime(std::chrono::sys_days(std::chrono::year(2025) / 3 / 7) + std::chrono::hours(9));

// The names of a copy's files in `folder` that are conflict copies.
std::vector<std::string> conflict_copies(const DeviceCopy& copy, const std::string& folder = "") {
  std::vector<std::string> out;
  for (const auto& item : stdfs::directory_iterator(copy.root() / folder)) {
    const std::string name = item.path().filename().string();
    if (name.find(" (conflict from ") != std::string::npos) out.push_back(name);
  }
  return out;
}

std::optional<std::string> server_bytes(World& world, const std::string& path) {
  return world.server.with_model([&](fakeserver::Model& m) -> std::optional<std::string> {
    auto& files = m.vault(world.vault_text).files;
    if (!files.contains(path)) return std::nullopt;
    return m.file_bytes(world.vault_text, path);
  });
}

struct Pair {
  World world;
  Other other{world};
  DeviceCopy a{world, "alpha", CopyOptions{.now = march7}};
};

// The other device's change comes in while an outside editor saves the same file here, after
// the cycle's rescan: the edit is indexed again and judged, never overwritten or trashed.
TEST(LostEdit, AnEditSavedDuringTheCycleIsKept) {
  struct Case {
    std::string path;
    bool server_deletes;
    std::string expect_here;  // at the path afterwards, or each of its lines when merged; empty: gone
    bool conflict_copy;
  };
  for (const auto& k : std::vector<Case>{
           {"p.bin", false, "theirs, longer\n", true},
           {"p.md", true, "", true},
           // Merged by the server: both sides' lines, in whichever order the merge put them.
           {"p.md", false, "theirs, longer\n|mine, while syncing\n", false},
       }) {
    SCOPED_TRACE(k.path + (k.server_deletes ? " deleted" : " replaced"));
    Pair p;
    p.other.put(k.path, "v1\n");
    ASSERT_TRUE(p.a.cycle());
    if (k.server_deletes) p.other.remove(k.path);
    else p.other.put(k.path, "theirs, longer\n");
    // The editor saves while the server's answer is on its way, after the rescan.
    p.world.inject("GET", "manifest", fakeserver::Fault::rewrite([&](std::string body) {
                     p.a.write(k.path, "v1\nmine, while syncing\n");
                     return body;
                   }));
    auto r = p.a.cycle();
    ASSERT_TRUE(r) << r.error();
    const auto here = p.a.read(k.path);
    if (k.expect_here.empty()) {
      EXPECT_FALSE(here);
    } else if (const auto bar = k.expect_here.find('|'); bar != std::string::npos) {
      ASSERT_TRUE(here);
      EXPECT_NE(here->find(k.expect_here.substr(0, bar)), std::string::npos) << *here;
      EXPECT_NE(here->find(k.expect_here.substr(bar + 1)), std::string::npos) << *here;
      EXPECT_EQ(server_bytes(p.world, k.path), here);
    } else {
      EXPECT_EQ(here, k.expect_here);
      EXPECT_EQ(server_bytes(p.world, k.path), k.expect_here);
    }
    const auto copies = conflict_copies(p.a);
    ASSERT_EQ(copies.size(), k.conflict_copy ? 1u : 0u);
    if (k.conflict_copy) {
      EXPECT_EQ(p.a.read(copies[0]), "v1\nmine, while syncing\n");
      EXPECT_EQ(server_bytes(p.world, copies[0]), "v1\nmine, while syncing\n");
    }
  }
}

// The commit of an edit went through but its answer was cut: the next cycle sees the copy's
// own put without a record of it. The file edited again goes on top of it, no conflict copy.
TEST(LostEdit, OwnCommitWithoutItsRecordIsTheBaseOfTheNextEdit) {
  for (const std::string path : {"notes/p.md", "data/t.csv"}) {
    SCOPED_TRACE(path);
    Pair p;
    p.a.write(path, "one\n");
    ASSERT_TRUE(p.a.cycle());
    p.a.write(path, "one\ntwo\n");
    p.world.inject("PUT", "files/" + path, fakeserver::Fault::close_mid_body());
    ASSERT_FALSE(p.a.cycle());
    ASSERT_EQ(server_bytes(p.world, path), "one\ntwo\n");  // committed all the same

    p.a.write(path, "one\ntwo\nthree\n");
    auto r = p.a.cycle();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->conflicts, 0u);
    EXPECT_EQ(p.a.read(path), "one\ntwo\nthree\n");
    EXPECT_EQ(server_bytes(p.world, path), "one\ntwo\nthree\n");
    EXPECT_TRUE(conflict_copies(p.a, stdfs::path(path).parent_path()).empty());
  }
}

// A conflict copy is made, then the download fails, cycle after cycle: one copy in the end.
TEST(LostEdit, RetriesAfterFailedDownloadsKeepOneConflictCopy) {
  Pair p;
  p.other.put("cat.png", "v1");
  ASSERT_TRUE(p.a.cycle());
  p.a.write("cat.png", "mine");
  p.other.put("cat.png", "theirs");
  p.world.inject("GET", "files/cat.png", fakeserver::Fault::answer(500, R"({"error":{"code":"internal","message":"x"}})"),
                 3);
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(p.a.cycle());
  auto r = p.a.cycle();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(p.a.read("cat.png"), "theirs");
  const auto copies = conflict_copies(p.a);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(p.a.read(copies[0]), "mine");
  EXPECT_EQ(p.a.client().status().conflicts, 1u);
}

// One path that cannot go through this cycle counts as failed; an unrelated new page still
// reaches the server in the same cycle.
TEST(LostEdit, OneBadPathDoesNotStopTheRest) {
  std::string folder;
  for (int i = 0; i < 4; ++i) folder += std::string(249, 'd') + "/";
  const std::string deep = folder + "a.bin";  // 1,005 bytes: no conflict copy name fits beside it
  ASSERT_EQ(deep.size(), 1005u);

  struct Case {
    std::string name;
    std::function<void(Pair&)> arrange;
  };
  const std::vector<Case> cases{
      {"a file rewritten while it is pushed",
       [](Pair& p) {
         p.a.write("busy.bin", random_bytes(200'000, 1));
         p.world.inject("POST", "chunks/missing", fakeserver::Fault::rewrite([&p](std::string body) {
                          static int round = 0;
                          p.a.write("busy.bin", random_bytes(200'000, 100 + ++round));
                          return body;
                        }),
                        0);
       }},
      {"a conflict copy whose name cannot fit",
       [&deep](Pair& p) {
         p.other.put(deep, "v1");
         ASSERT_TRUE(p.a.cycle());
         p.a.write(deep, "mine");
         p.other.put(deep, "theirs");
       }},
      {"a symbolic link where the server has a folder",
       [](Pair& p) {
         p.other.put("docs/a.md", "server page");
         stdfs::create_directories(p.a.root().parent_path() / "elsewhere");
         stdfs::create_directory_symlink(p.a.root().parent_path() / "elsewhere", p.a.root() / "docs");
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Pair p;
    k.arrange(p);
    p.a.write("fresh.md", "a new page\n");
    auto r = p.a.cycle();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(server_bytes(p.world, "fresh.md"), "a new page\n");
    ASSERT_TRUE(p.a.cycle()) << "and the next cycle too";
  }
}

// Paths that never sync are counted in the status with the reason, so a page missing on the
// other device can be explained.
TEST(LostEdit, SkippedPathsShowInTheStatus) {
  Pair p;
  p.a.write(".nimbrelignore", "*.tmp\n");
  p.a.write("n.md/keep.tmp", "ignored, and in the way");
  p.other.put("n.md", "server page");
  p.a.write("what?.md", "x");
  p.a.write("CON.md", "x");
  p.a.write("note.", "x");
  p.a.write("ignored?.tmp", "not counted: the rules ignore it");
  auto r = p.a.cycle();
  ASSERT_TRUE(r) << r.error();
  const auto skipped = p.a.client().status().skipped;
  ASSERT_TRUE(skipped);
  std::vector<std::string> paths;
  for (const auto& each : skipped->paths) paths.push_back(each.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"CON.md", "n.md", "note.", "what?.md"}));
  EXPECT_EQ(skipped->count, 4u);

  stdfs::remove(p.a.root() / "what?.md");
  stdfs::remove(p.a.root() / "CON.md");
  stdfs::remove(p.a.root() / "note.");
  stdfs::remove_all(p.a.root() / "n.md");
  ASSERT_TRUE(p.a.cycle());
  EXPECT_EQ(p.a.read("n.md"), "server page");
  EXPECT_FALSE(p.a.client().status().skipped);
}

}  // namespace
}  // namespace nimbrel::syncclient
