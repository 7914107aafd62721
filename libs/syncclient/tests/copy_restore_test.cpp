// Dismissing conflict copies, and putting a view-only copy back to the server's version.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "libs/syncclient/client/conflict_copy.h"
#include "libs/syncclient/client/dismiss_conflicts.h"
#include "libs/syncclient/client/restore_view_only.h"
#include "libs/syncclient/tests/copy_fixture.h"

namespace nimbrel::syncclient {
namespace copy_restore_tests {
namespace {

namespace stdfs = std::filesystem;
using testing::run;

std::string read(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write(const stdfs::path& file, std::string_view bytes) {
  stdfs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}
// Every regular file below `folder`, by relative path, with its bytes.
std::map<std::string, std::string> files_below(const stdfs::path& folder) {
  std::map<std::string, std::string> out;
  if (!stdfs::exists(folder)) return out;
  for (const auto& item : stdfs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) out[stdfs::relative(item.path(), folder).generic_string()] = read(item.path());
  }
  return out;
}

// ---- Conflict copies dismissal ----

// A copy with two real conflict copies of cat.png (edited here and on another device twice).
struct WithConflicts {
  testing::World world;
  testing::Other other{world};
  testing::DeviceCopy a{world, "alpha"};
  std::vector<std::string> copies;

  WithConflicts() {
    other.put("cat.png", "v1");
    EXPECT_TRUE(a.cycle());
    for (const char* round : {"one", "two"}) {
      a.write("cat.png", std::string("mine ") + round);
      other.put("cat.png", std::string("theirs ") + round);
      EXPECT_TRUE(a.cycle());
    }
    auto listed = run(a.client().sync_state.list_conflicts());
    for (const auto& record : *listed) copies.push_back(record.path);
    EXPECT_EQ(copies.size(), 2u);
    EXPECT_EQ(a.client().status().state, CopyState::conflict);
  }
};

TEST(DismissConflicts, ForgetsEveryRecordButKeepsTheFiles) {
  WithConflicts w;
  // A third record whose copy is already gone goes as well.
  ASSERT_TRUE(run(w.a.client().sync_state.record_conflict("gone (conflict).png", "alpha")));

  ASSERT_TRUE(run(dismiss_conflicts(w.a.client())));
  EXPECT_TRUE(run(w.a.client().sync_state.list_conflicts())->empty());
  for (const std::string& copy : w.copies) EXPECT_TRUE(w.a.exists(copy)) << copy;
  EXPECT_EQ(w.a.client().status().conflicts, 0u);
  EXPECT_EQ(w.a.client().status().state, CopyState::synced);
}

TEST(DismissConflicts, OnlyAConflictStateTurnsSynced) {
  WithConflicts w;
  w.a.client().update_status([](SyncStatus& s) { s.state = CopyState::offline; });
  ASSERT_TRUE(run(dismiss_conflicts(w.a.client())));
  EXPECT_EQ(w.a.client().status().state, CopyState::offline);
  EXPECT_EQ(w.a.client().status().conflicts, 0u);

  // Nothing recorded: the status is not written at all.
  w.a.client().update_status([](SyncStatus& s) { 
    s.state = CopyState::conflict;
    s.conflicts = 7;
   });
  const SyncStatus before = w.a.client().status();
  ASSERT_TRUE(run(dismiss_conflicts(w.a.client())));
  EXPECT_EQ(w.a.client().status(), before);
}

TEST(DismissConflicts, AFailedReadIsTheError) {
  WithConflicts w;
  ASSERT_TRUE(run(w.a.client().sync_state.close()));
  auto dismissed = run(dismiss_conflicts(w.a.client()));
  ASSERT_FALSE(dismissed);
  EXPECT_EQ(w.a.client().status().conflicts, 2u);
}

// ---- Moving a file into a restore's trash folder ----

Result<void, std::error_code> cross_device(const stdfs::path&, const stdfs::path&) {
  return fail(std::make_error_code(std::errc::cross_device_link));
}

TEST(MoveIntoTrash, KeepsTheVaultPathAndNumbersTakenNames) {
  nimbrel::testing::TempDir root, trash;
  struct Case {
    std::string vault_path;
    RenameFile rename;
    std::string expected;  // where it lands, below the trash folder
  };
  const Case cases[] = {
      {"notes/deep/plan.md", {}, "notes/deep/plan.md"},
      {"notes/deep/plan.md", {}, "notes/deep/plan.md (2)"},
      {"/notes//deep/plan.md", cross_device, "notes/deep/plan.md (3)"},  // empty segments skipped
      {"top.bin", cross_device, "top.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vault_path + " -> " + c.expected);
    const stdfs::path source = root / c.vault_path.substr(c.vault_path.find_first_not_of('/'));
    write(source, "bytes of " + c.expected);
    ::chmod(source.c_str(), 0640);
    auto moved = move_into_trash(root, trash, c.vault_path, c.rename);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(*moved, trash / c.expected);
    EXPECT_EQ(read(*moved), "bytes of " + c.expected);
    EXPECT_FALSE(stdfs::exists(source));
    EXPECT_EQ(stdfs::status(*moved).permissions() & stdfs::perms::all,
              stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read);
  }
}

TEST(MoveIntoTrash, AcrossARealFileSystemBoundary) {
  nimbrel::testing::TempDir root;
  struct stat shm {}, tmp {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(root.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second file system at hand";
  }
  char pattern[] = "/dev/shm/nimbrel-trash-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const stdfs::path trash = pattern;
  write(root / "a/b.md", "crossing");
  auto moved = move_into_trash(root, trash, "a/b.md");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(read(trash / "a/b.md"), "crossing");
  EXPECT_FALSE(stdfs::exists(root / "a/b.md"));
  stdfs::remove_all(trash);
}

TEST(MoveIntoTrash, WhatMovesNeitherWayStaysAndNoHalfCopyIsLeft) {
  nimbrel::testing::TempDir root, trash;
  // A folder where a file is expected: no rename (injected) and no copy of a non-file.
  stdfs::create_directories(root / "dir.md");
  auto moved = move_into_trash(root, trash, "dir.md", cross_device);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(stdfs::is_directory(root / "dir.md"));
  EXPECT_FALSE(stdfs::exists(trash / "dir.md"));
  // A file that is not there at all.
  EXPECT_EQ(move_into_trash(root, trash, "none.md").error(), std::errc::no_such_file_or_directory);
}

// ---- View-only restore ----

// A view-only copy synced with four pages from the server.
struct ViewCopy {
  testing::World world;
  testing::Other other{world};
  nimbrel::testing::TempDir trash_home;
  std::optional<testing::DeviceCopy> copy;

  ViewCopy() {
    for (const char* path : {"a.md", "b.md", "c.md", "d/e.md"}) world.put(path, std::string("server ") + path);
    copy.emplace(world, "beta", testing::CopyOptions{.view_only = true, .now = std::nullopt});
    auto first = copy->cycle();
    EXPECT_TRUE(first) << first.error();
  }
  SyncClient& client() { return copy->client(); }
  stdfs::path trash() const { return trash_home / "restore"; }
};

TEST(RestoreViewOnly, LocalChangesGoToTheTrashAndTheServersVersionComesBack) {
  ViewCopy v;
  v.copy->write("a.md", "edited here");
  v.copy->write("new/page.md", "added here");
  stdfs::remove(v.copy->root() / "c.md");
  v.copy->write("b.md", "edited, and gone on the server");
  v.other.remove("b.md");

  // Moved: a.md, b.md, new/page.md. Fetched: a.md and c.md; b.md is gone on the server.
  auto report = run(restore_view_only(v.client(), v.trash()));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (RestoreReport{3, 2}));
  EXPECT_EQ(v.copy->read("a.md"), "server a.md");
  EXPECT_EQ(v.copy->read("c.md"), "server c.md");
  EXPECT_EQ(v.copy->read("d/e.md"), "server d/e.md");
  EXPECT_FALSE(v.copy->exists("new/page.md"));
  EXPECT_FALSE(v.copy->exists("b.md"));
  const auto trashed = files_below(v.trash());
  EXPECT_EQ(trashed.at("a.md"), "edited here");
  EXPECT_EQ(trashed.at("new/page.md"), "added here");
  EXPECT_EQ(trashed.at("b.md"), "edited, and gone on the server");
  EXPECT_EQ(trashed.size(), 3u);
  // b.md stays in the synced base until the next pull takes in the server's delete.
  EXPECT_EQ(v.client().status().view_only_drift, 1u);
  EXPECT_EQ(**v.client().restore_paths.lock(), std::set<std::string>{"b.md"});

  // The next cycle finds nothing to fetch for the restored pages.
  auto after = v.copy->cycle();
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->downloads, 0u);
  EXPECT_EQ(v.client().status().view_only_drift, 0u);
}

TEST(RestoreViewOnly, TheConflictCopiesItMovesAwayAreNoLongerListed) {
  ViewCopy v;
  // Edited here while another device changed it: the pull keeps this device's bytes as a
  // conflict copy beside the server's version.
  v.copy->write("cat.png", "mine");
  v.other.put("cat.png", "theirs");
  ASSERT_TRUE(v.copy->cycle());
  const SyncStatus before = v.client().status();
  ASSERT_EQ(before.conflicts, 1u);
  ASSERT_EQ(before.conflict_copies.size(), 1u);
  const std::string copy = before.conflict_copies[0];

  auto report = run(restore_view_only(v.client(), v.trash()));
  ASSERT_TRUE(report) << report.error();
  EXPECT_FALSE(v.copy->exists(copy));
  EXPECT_EQ(files_below(v.trash()).at(copy), "mine");
  const SyncStatus after = v.client().status();
  EXPECT_EQ(after.conflicts, 0u);
  EXPECT_TRUE(after.conflict_copies.empty());
  EXPECT_NE(after.state, CopyState::conflict);
  // Nor does the sync state keep them for the next process's status.
  EXPECT_TRUE(run(v.client().sync_state.list_conflicts())->empty());
}

TEST(RestoreViewOnly, CountsEachKindOfDifference) {
  struct Case {
    const char* name;
    std::function<void(ViewCopy&)> change;
    RestoreReport expected;
  };
  const Case cases[] = {
      {"nothing differs", [](ViewCopy&) {}, {0, 0}},
      {"edited", [](ViewCopy& v) { v.copy->write("a.md", "mine"); }, {1, 1}},
      {"added", [](ViewCopy& v) { v.copy->write("z.md", "mine"); }, {1, 0}},
      {"deleted", [](ViewCopy& v) { stdfs::remove(v.copy->root() / "a.md"); }, {0, 1}},
      {"edited, server deleted it", [](ViewCopy& v) {
         v.copy->write("a.md", "mine");
         v.other.remove("a.md");
       }, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewCopy v;
    c.change(v);
    auto report = run(restore_view_only(v.client(), v.trash()));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(*report, c.expected);
    // The trash folder is made only when something moves.
    EXPECT_EQ(stdfs::exists(v.trash()), c.expected.moved > 0);
  }
}

TEST(RestoreViewOnly, AMoveThatFailsEndsItWithWhatWasDoneKept) {
  ViewCopy v;
  v.copy->write("a.md", "mine a");
  v.copy->write("b.md", "mine b");
  int calls = 0;
  RenameFile second_fails = [&](const stdfs::path& from, const stdfs::path& to) -> Result<void, std::error_code> {
    if (++calls == 1) {
      std::error_code failed;
      stdfs::rename(from, to, failed);
      if (failed) return fail(failed);
      return {};
    }
    // Neither a rename nor a copy: the copy is refused a folder where the file is.
    stdfs::remove(from);
    stdfs::create_directories(from);
    return fail(std::make_error_code(std::errc::cross_device_link));
  };
  auto report = run(restore_view_only(v.client(), v.trash(), second_fails));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind, SyncError::Kind::io);
  EXPECT_EQ(files_below(v.trash()), (std::map<std::string, std::string>{{"a.md", "mine a"}}));
  EXPECT_FALSE(v.copy->exists("a.md"));  // not fetched: the restore ended before that
  EXPECT_FALSE(v.client().cycle_lock.is_locked());
}

}  // namespace
}  // namespace copy_restore_tests
}  // namespace nimbrel::syncclient
