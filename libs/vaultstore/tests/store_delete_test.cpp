/*
 * Tests deletes made through the registry: when they are refused, what moves to .trash, and what
 * the index, the journal and subscribers see of them. Revisions count up across the whole vault,
 * one for each recorded change, so the expected numbers follow from the writes before them. Files
 * written through the store are indexed and journaled; those put on disk with write_file are not
 * known to it until a rescan, and the tests use that difference. Subscribers are attached after
 * the setup writes, so the first change they receive comes from the delete.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "libs/vaultstore/tests/store_fixture.h"

namespace nimbrel::vaultstore {
namespace {

using testing::parent;
using testing::write_file;
namespace fs = std::filesystem;

class StoreDelete : public testing::StoreFixture {
 protected:
  void SetUp() override { open(); }

  Result<Entry, StoreError> remove(std::string path, WriteIntent intent = {}) {
    return run(registry.remove(vault_id, std::move(path), std::move(intent)));
  }
  // Reads from the start, so entry i holds revision i + 1 as long as there are at most 1000
  // changes.
  std::vector<Change> journal() { return run(registry.changes(vault_id, 0, 1000))->changes; }
  // Every file under .trash, as "{ulid folder}/{vault path}".
  std::vector<std::string> trash() {
    std::vector<std::string> out;
    // A recursive iterator throws on a missing folder; no .trash simply means nothing trashed.
    if (!fs::exists(vault.at(".trash"))) return out;
    for (const auto& item : fs::recursive_directory_iterator(vault.at(".trash"))) {
      if (item.is_regular_file()) out.push_back(fs::relative(item.path(), vault.at(".trash")).string());
    }
    // Directory order is unspecified, so sort to make the results comparable.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The trashed vault paths, ULID folders stripped.
  std::multiset<std::string> trashed_paths() {
    std::multiset<std::string> out;
    // A ULID is 26 characters and the slash one more, so the vault path starts at 27. The multiset
    // keeps a path that was deleted twice.
    for (const auto& t : trash()) out.insert(t.substr(27));
    return out;
  }
};

TEST_F(StoreDelete, RefusesTheRootAndTheStoreItself) {
  struct Case {
    std::string path, message;
  };
  for (const auto& c : std::vector<Case>{{"", "io: the vault root is a folder"},
                                         {".nimbrel/index.db-wal", "io: .nimbrel/index.db-wal belongs to the store"},
                                         {".nimbrel/versions/x", "io: .nimbrel/versions/x belongs to the store"}}) {
    EXPECT_EQ(remove(c.path).error().message(), c.message);
  }
  ASSERT_TRUE(registry.close(vault_id));
  // The root is refused even with the vault closed, while an ordinary path then gets not found.
  EXPECT_EQ(remove("").error().message(), "io: the vault root is a folder");
  EXPECT_EQ(remove("a.md").error(), not_found());
}

TEST_F(StoreDelete, FileRevisionTest) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(write("a.md", std::to_string(i)));
  const auto current = *run(registry.entry(vault_id, "a.md"));
  ASSERT_EQ(current.rev, 3u);
  // Parent 0 is tested like any other revision and does not mean "no parent". The conflict carries
  // the current entry, so the caller learns of revision 3.
  for (std::uint64_t stale : {2u, 0u}) {
    auto refused = remove("a.md", parent(stale));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), StoreError{StoreError::Conflict{current}});
  }
  EXPECT_TRUE(fs::exists(vault.at("a.md")));
  auto receiver = registry.subscribe(vault_id);
  auto gone = remove("a.md", parent(3));
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_EQ(gone->rev, 4u);
  EXPECT_FALSE(gone->is_dir);
  EXPECT_EQ(gone->size, 0u);
  // The returned entry describes a deleted file as empty content, whereas the change sent to
  // subscribers has no hash at all.
  EXPECT_EQ(gone->hash, contracts::hash_bytes(std::string_view()));
  EXPECT_FALSE(fs::exists(vault.at("a.md")));
  EXPECT_EQ(trashed_paths(), std::multiset<std::string>{"a.md"});
  auto sent = receiver.try_receive();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->op, ChangeOp::remove);
  EXPECT_FALSE(sent->hash);
  EXPECT_EQ(run(registry.entry(vault_id, "a.md")).error(), not_found());
  EXPECT_EQ(remove("a.md").error(), not_found());
  // Without a parent revision there is no test.
  ASSERT_TRUE(write("b.md", "b"));
  EXPECT_TRUE(remove("b.md"));
}

TEST_F(StoreDelete, FolderRecordsEachFileInPathOrder) {
  ASSERT_TRUE(write("f/z.md", "1"));
  ASSERT_TRUE(write("f/a.md", "2"));
  ASSERT_TRUE(write("f/b/c.md", "3"));
  ASSERT_TRUE(write("keep.md", "4"));
  write_file(vault.at("f/b/loose.txt"), "not indexed");
  fs::create_directories(vault.at("f/empty"));
  const auto folder = *run(registry.entry(vault_id, "f"));
  // A folder's revision is the highest among the files below it: 1, 2 and 3 here. The 4 of keep.md
  // lies outside and does not count.
  ASSERT_EQ(folder.rev, 3u);
  EXPECT_EQ(remove("f", parent(2)).error(), StoreError{StoreError::Conflict{folder}});
  auto receiver = registry.subscribe(vault_id);
  auto gone = remove("f", parent(3));
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_TRUE(gone->is_dir);
  // Three indexed files take revisions 5 to 7 and the folder's result carries the last. loose.txt
  // moves along but takes none.
  EXPECT_EQ(gone->rev, 7u);
  std::vector<std::string> sent;
  for (std::uint64_t rev = 5; rev <= 7; ++rev) {
    auto change = receiver.try_receive();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->rev, rev);
    sent.push_back(change->path);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"f/a.md", "f/b/c.md", "f/z.md"}));
  const auto page = journal();
  // Revisions 5 and 7: all changes of one folder delete share a single time.
  EXPECT_EQ(page[4].at, page[6].at);
  EXPECT_FALSE(fs::exists(vault.at("f")));
  EXPECT_EQ(trashed_paths(), (std::multiset<std::string>{"f/a.md", "f/b/c.md", "f/b/loose.txt", "f/z.md"}));
  // trash() lists only regular files, so the empty folder has to be looked up on disk.
  EXPECT_TRUE(fs::is_directory(vault.at(".trash/" + trash()[0].substr(0, 26) + "/f/empty")));
}

TEST_F(StoreDelete, PrunesOnlyFoldersLeftEmpty) {
  ASSERT_TRUE(write("a/b/c.md", "1"));
  ASSERT_TRUE(remove("a/b/c.md"));
  EXPECT_FALSE(fs::exists(vault.at("a")));
  ASSERT_TRUE(write("a/b/c.md", "1"));
  ASSERT_TRUE(write("a/other.md", "2"));
  ASSERT_TRUE(remove("a/b/c.md"));
  // Pruning climbs from the deleted file and stops at the first folder that still holds something,
  // here a with other.md.
  EXPECT_FALSE(fs::exists(vault.at("a/b")));
  EXPECT_TRUE(fs::exists(vault.at("a/other.md")));
  // Two deletes of one path land in two trash folders.
  EXPECT_EQ(trashed_paths(), (std::multiset<std::string>{"a/b/c.md", "a/b/c.md"}));
}

TEST_F(StoreDelete, UntrackedItemsGoWithoutJournal) {
  ASSERT_TRUE(write(".nimbrelignore", "*.log\nlogs/\n"));
  write_file(vault.at("run.log"), "noise");
  write_file(vault.at("logs/one.txt"), "noise");
  write_file(vault.at(".nimbrel/ignore.local"), "*.tmp\n");
  const auto before = journal().size();
  auto receiver = registry.subscribe(vault_id);
  // An ignored file has no revision to compare with, so even parent 99 is accepted; revision 0 in
  // the result says nothing was recorded.
  auto log = remove("run.log", parent(99));
  ASSERT_TRUE(log) << log.error().message();
  EXPECT_EQ(log->rev, 0u);
  EXPECT_FALSE(log->is_dir);
  auto folder = remove("logs");
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_TRUE(folder->is_dir);
  auto local = remove(".nimbrel/ignore.local");
  ASSERT_TRUE(local) << local.error().message();
  EXPECT_EQ(local->rev, 0u);
  EXPECT_EQ(journal().size(), before);
  EXPECT_EQ(receiver.try_receive().error().kind, runtime::BroadcastError::Kind::empty);
  EXPECT_EQ(trashed_paths(), (std::multiset<std::string>{".nimbrel/ignore.local", "logs/one.txt", "run.log"}));
  // The trash of a file directly under .nimbrel prunes nothing there.
  EXPECT_TRUE(fs::is_directory(vault.at(".nimbrel")));
}

TEST_F(StoreDelete, IndexedButMissingOnDiskRecordsNothing) {
  ASSERT_TRUE(write("a.md", "1"));
  // Taken away behind the store's back, so the row remains but there is nothing to move to the
  // trash. The delete must fail without touching the journal or the row.
  fs::remove(vault.at("a.md"));
  auto failed = remove("a.md");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<StoreError::Io>()) << failed.error().message();
  EXPECT_EQ(journal().size(), 1u);
  EXPECT_TRUE(run(registry.entry(vault_id, "a.md")));
}

TEST_F(StoreDelete, DeletingTheRuleFileRescans) {
  ASSERT_TRUE(write(".nimbrelignore", "*.log\n"));
  write_file(vault.at("hidden.log"), "now seen");
  auto receiver = registry.subscribe(vault_id);
  auto gone = remove(".nimbrelignore");
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_EQ(gone->rev, 2u);
  auto first = receiver.try_receive();
  // try_receive does not wait, so the rescan has already run by the time remove returns. The
  // result still carries revision 2, the delete's own, and not the 3 given to hidden.log.
  auto second = receiver.try_receive();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->path, ".nimbrelignore");
  EXPECT_EQ(first->op, ChangeOp::remove);
  EXPECT_EQ(second->path, "hidden.log");
  EXPECT_EQ(second->op, ChangeOp::put);
  EXPECT_EQ(second->rev, 3u);
}

}  // namespace
}  // namespace nimbrel::vaultstore
