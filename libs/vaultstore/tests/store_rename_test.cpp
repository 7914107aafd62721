/*
 * Renames files and folders in an opened vault and checks the answered entry, the change journal
 * and the disk against each other. The fixture opens the store before a test body runs, so
 * revisions count from 1 and the expected numbers follow from the writes before them. Where the
 * sent changes matter, a test subscribes after its own writes, renames, then drains the receiver,
 * which therefore holds the changes of that rename alone. Files put on disk with write_file go
 * round the store and have no index row until a rescan finds them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/vaultstore/tests/store_fixture.h"

namespace nimbrel::vaultstore {
namespace {

using testing::parent;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

class StoreRename : public testing::StoreFixture {
 protected:
  // A failed assertion in open() is fatal inside SetUp, so GoogleTest skips the test body instead
  // of running it without a store.
  void SetUp() override { open(); }

  Result<Entry, StoreError> rename(std::string from, std::string to, WriteIntent intent = {}) {
    return run(registry.rename(vault_id, std::move(from), std::move(to), std::move(intent)));
  }
  // Takes the result without a check, so the path must name something the store can answer for.
  Entry entry(std::string path) { return *run(registry.entry(vault_id, std::move(path))); }
  std::vector<Change> journal() { return run(registry.changes(vault_id, 0, 1000))->changes; }
  // try_receive does not wait: the loop takes what is there already and ends at the first error,
  // an empty channel included. That is enough because run() returns after the rename has ended.
  std::vector<Change> drain(ChangeReceiver& receiver) {
    std::vector<Change> out;
    for (auto next = receiver.try_receive(); next; next = receiver.try_receive()) out.push_back(*next);
    return out;
  }
};

// With the vault closed, a rename that gets as far as looking for its store answers not found. The
// messages in the table can thus come from the path checks alone, made before that lookup.
TEST_F(StoreRename, RefusalsComeBeforeTheStore) {
  ASSERT_TRUE(registry.close(vault_id));
  struct Case {
    std::string from, to, message;
  };
  for (const auto& c : std::vector<Case>{
           {"", "a.md", "io: the vault root is a folder"},
           {"a.md", "", "io: the vault root is a folder"},
           {"notes", "notes", "io: rename target is the source or inside it"},
           {"notes", "notes/archive", "io: rename target is the source or inside it"},
           {".nimbrel/versions/x", "x", "io: .nimbrel/versions/x belongs to the store"},
           {"a.md", ".nimbrel/tmp/a.md", "io: .nimbrel/tmp/a.md belongs to the store"},
       }) {
    EXPECT_EQ(rename(c.from, c.to).error().message(), c.message) << c.from << " -> " << c.to;
  }
  // "notes2" starts with "notes" but is no path inside it, so the pair passes the path checks and
  // fails at the closed vault.
  EXPECT_EQ(rename("notes", "notes2").error(), not_found());
}

TEST_F(StoreRename, FileRevisionTestAndRecord) {
  // The contents "0", "1" and "2" differ, so each write records a revision and the file ends at
  // revision 3 holding "2". Repeating the same bytes would record nothing.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(write("a.md", std::to_string(i)));
  const auto current = entry("a.md");
  // 2 is one behind the current revision and 0 stands for "not there yet"; both meet a file at
  // revision 3, and the conflict carries its entry.
  for (std::uint64_t stale : {2u, 0u}) {
    EXPECT_EQ(rename("a.md", "b.md", parent(stale)).error(), StoreError{StoreError::Conflict{current}});
  }
  auto receiver = registry.subscribe(vault_id);
  auto moved = rename("a.md", "b.md", parent(3));
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->path, "b.md");
  // The move itself takes the next revision, 3 + 1 = 4, while the content keeps its hash.
  EXPECT_EQ(moved->rev, 4u);
  EXPECT_EQ(moved->hash, current.hash);
  EXPECT_EQ(read_file(vault.at("b.md")), "2");
  EXPECT_FALSE(fs::exists(vault.at("a.md")));
  const auto sent = drain(receiver);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].op, ChangeOp::rename);
  EXPECT_EQ(sent[0].from_path, "a.md");
  EXPECT_EQ(sent[0].path, "b.md");
  EXPECT_EQ(run(registry.entry(vault_id, "a.md")).error(), not_found());
  // Names that merely start like the source are not inside it.
  ASSERT_TRUE(write("notes/x.md", "x"));
  EXPECT_TRUE(rename("notes", "notesarchive"));
}

// The files are written z, a, c and get revisions 1, 2, 3, so the expected order of the changes
// cannot come from the order of writing.
TEST_F(StoreRename, FolderRecordsEachFileInOldPathOrder) {
  ASSERT_TRUE(write("f/z.md", "1"));
  ASSERT_TRUE(write("f/a.md", "2"));
  ASSERT_TRUE(write("f/b/c.md", "3"));
  write_file(vault.at("f/loose.txt"), "not indexed");
  // A folder's revision is the highest among the files below it, here 3. A parent of 2 is
  // therefore stale, and 3 passes.
  const auto folder = entry("f");
  EXPECT_EQ(rename("f", "g", parent(2)).error(), StoreError{StoreError::Conflict{folder}});
  auto receiver = registry.subscribe(vault_id);
  auto moved = rename("f", "g", parent(3));
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_TRUE(moved->is_dir);
  // The three files take revisions 4, 5 and 6, and the moved folder answers with the highest.
  EXPECT_EQ(moved->rev, 6u);
  const auto sent = drain(receiver);
  ASSERT_EQ(sent.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> want{
      {"f/a.md", "g/a.md"}, {"f/b/c.md", "g/b/c.md"}, {"f/z.md", "g/z.md"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].rev, 4 + i);
    EXPECT_EQ(sent[i].from_path, want[i].first);
    EXPECT_EQ(sent[i].path, want[i].second);
    EXPECT_EQ(sent[i].at, sent[0].at);
  }
  // The unindexed file moves along with its folder on disk, though none of the three changes names
  // it.
  EXPECT_EQ(read_file(vault.at("g/loose.txt")), "not indexed");
  EXPECT_FALSE(fs::exists(vault.at("f")));
}

TEST_F(StoreRename, OccupiedTargets) {
  ASSERT_TRUE(write("a.md", "a"));
  ASSERT_TRUE(write("Daily/Garden.md", "b"));
  // a.md is at revision 1 and the target at 2. A parent of 2 thus fails against the source, and
  // the conflict carries a.md; a parent of 1 passes, and the conflict carries the target.
  const auto target = entry("Daily/Garden.md");
  // The revision test comes first; then the target, whose name is said taken, not changed.
  EXPECT_EQ(rename("a.md", "Daily/Garden.md", parent(2)).error(), (StoreError{StoreError::Conflict{entry("a.md"), ""}}));
  EXPECT_EQ(rename("a.md", "Daily/Garden.md", parent(1)).error(),
            (StoreError{StoreError::Conflict{target, "“Daily/Garden.md” exists already"}}));
  // A file the index does not know is never replaced, and its name is as taken.
  write_file(vault.at("c.md"), "precious");
  auto refused = rename("a.md", "c.md");
  ASSERT_FALSE(refused);
  const auto* conflict = std::get_if<StoreError::Conflict>(&refused.error().value);
  ASSERT_NE(conflict, nullptr) << refused.error().message();
  EXPECT_EQ(conflict->name_taken, "“c.md” exists already");
  EXPECT_EQ(conflict->current.path, "c.md");
  // With no index row for c.md, the size comes from the disk: "precious" is 8 bytes.
  EXPECT_EQ(conflict->current.size, 8u);
  EXPECT_EQ(read_file(vault.at("c.md")), "precious");
  EXPECT_EQ(read_file(vault.at("a.md")), "a");
  // The two writes are the whole journal: a refused rename records nothing.
  EXPECT_EQ(journal().size(), 2u);
}

// The target's missing folders are made, and source folders left empty go. "a/b" goes with its one
// file, while "a" stays for keep.md until that moves out too.
TEST_F(StoreRename, MakesAndPrunesFolders) {
  ASSERT_TRUE(write("a/b/c.md", "1"));
  ASSERT_TRUE(write("a/keep.md", "2"));
  ASSERT_TRUE(rename("a/b/c.md", "x/y/c.md"));
  EXPECT_EQ(read_file(vault.at("x/y/c.md")), "1");
  EXPECT_FALSE(fs::exists(vault.at("a/b")));
  EXPECT_TRUE(fs::exists(vault.at("a/keep.md")));
  ASSERT_TRUE(rename("a/keep.md", "keep.md"));
  EXPECT_FALSE(fs::exists(vault.at("a")));
}

TEST_F(StoreRename, IntoAnIgnoredNameRecordsADelete) {
  ASSERT_TRUE(write(".nimbrelignore", "*.log\n"));
  ASSERT_TRUE(write("a.md", "text"));
  auto receiver = registry.subscribe(vault_id);
  auto moved = rename("a.md", "a.log");
  ASSERT_TRUE(moved) << moved.error().message();
  // An ignored name has no place in the journal, so the answer has revision 0 but still the
  // content's hash, and followers of the journal see a.md removed, not renamed.
  EXPECT_EQ(moved->rev, 0u);
  EXPECT_EQ(moved->hash, contracts::hash_bytes(std::string_view("text")));
  const auto sent = drain(receiver);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].op, ChangeOp::remove);
  EXPECT_EQ(sent[0].path, "a.md");
}

TEST_F(StoreRename, UntrackedItemsMoveAndTheRescanRecords) {
  ASSERT_TRUE(write(".nimbrelignore", "logs/\n*.tmp\n"));
  write_file(vault.at("logs/one.txt"), "1");
  write_file(vault.at("x.tmp"), "2");
  write_file(vault.at("taken.md"), "3");
  fs::create_directories(vault.at("dir"));
  // An occupied target stops the move: a file as a conflict with its disk entry, a folder as not found.
  auto taken = rename("x.tmp", "taken.md");
  ASSERT_FALSE(taken);
  ASSERT_TRUE(taken.error().is<StoreError::Conflict>());
  // Revision 0 marks an entry read from the disk: taken.md was never written through the store.
  EXPECT_EQ(std::get<StoreError::Conflict>(taken.error().value).current.rev, 0u);
  EXPECT_EQ(rename("x.tmp", "dir").error(), not_found());
  EXPECT_TRUE(fs::exists(vault.at("x.tmp")));

  auto receiver = registry.subscribe(vault_id);
  auto moved = rename("logs", "archive");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_TRUE(moved->is_dir);
  const auto sent = drain(receiver);
  ASSERT_FALSE(sent.empty());
  // "archive" is not ignored as "logs/" was, so its file is new to the journal and comes as a put.
  // The test fixes the kind of the changes, not their number.
  for (const auto& change : sent) EXPECT_EQ(change.op, ChangeOp::put) << change.path;
  EXPECT_EQ(entry("archive/one.txt").hash, contracts::hash_bytes(std::string_view("1")));
}

// The rule file holds a comment and no pattern, so moving it changes nothing about what is
// ignored. The rescan still runs, after the rename is recorded, and picks up loose.md.
TEST_F(StoreRename, MovingTheRuleFileRescansEvenWithoutRules) {
  ASSERT_TRUE(write(".nimbrelignore", "# nothing\n"));
  write_file(vault.at("loose.md"), "found");
  auto receiver = registry.subscribe(vault_id);
  ASSERT_TRUE(rename(".nimbrelignore", "rules.txt"));
  const auto sent = drain(receiver);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].op, ChangeOp::rename);
  EXPECT_EQ(sent[1].path, "loose.md");
  EXPECT_EQ(sent[1].op, ChangeOp::put);
}

}  // namespace
}  // namespace nimbrel::vaultstore
