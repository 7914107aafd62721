/*
 * Opens real vault folders and checks what opening cleans up, when the index is kept or rebuilt,
 * and what a rescan reports. The first two tests call open_store directly and look at its result
 * and at the disk. The last one goes through the fixture's registry, changes files behind the
 * store's back and compares the reported changes with what a receiver gets.
 */
#include "libs/vaultstore/open_store.h"

#include <gtest/gtest.h>

#include "libs/vaultstore/tests/store_fixture.h"

namespace nimbrel::vaultstore {
namespace {

using testing::set_mtime;
using testing::write_file;
namespace fs = std::filesystem;

class OpenStoreTest : public testing::StoreFixture {};

TEST_F(OpenStoreTest, ALeftoverFilledVaultOpensClean) {
  const auto nimbrel = vault.root / ".nimbrel";
  write_file(nimbrel / "tmp" / "01ARZ3NDEKTSV4RRFFQ69G5FAV.part", "half");
  write_file(nimbrel / "tmp" / "dir" / "x", "x");
  write_file(nimbrel / "tmp" / "chunks" / "fresh", "c");
  write_file(nimbrel / "tmp" / "chunks" / "fresh.part", "c");
  write_file(nimbrel / "tmp" / "chunks" / "old", "c");
  // Chunks without the .part ending are judged by age: two days is too old, while "fresh" stays.
  // The .part chunk goes even though it is new.
  set_mtime(nimbrel / "tmp" / "chunks" / "old", std::chrono::system_clock::now() - std::chrono::hours(48));
  // The trash folder has just been written, so only the time held in its ULID name can mark it as
  // 31 days old.
  const auto old_id = codec::Ulid::generate_at(std::chrono::system_clock::now() - std::chrono::hours(24 * 31));
  write_file(vault.root / ".trash" / old_id.to_string() / "gone.md", "g");
  write_file(vault.root / "a.md", "a");
  write_file(vault.root / "Sub" / "b.md", "b");

  auto opened = open_store(vault.root, vault_id);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(opened->built_afresh);
  // Four entries leave tmp: the .part file, "dir", chunks/fresh.part and chunks/old. The count is
  // 2, so it does not cover all that was removed.
  EXPECT_EQ(opened->staged_removed, 2u);
  EXPECT_EQ(opened->trash_removed, 1u);
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(nimbrel / "tmp")) {
    left.push_back(fs::relative(e.path(), nimbrel / "tmp").string());
  }
  // Directory iteration has no set order, but a folder comes before its content, so these two
  // entries compare reliably.
  EXPECT_EQ(left, (std::vector<std::string>{"chunks", "chunks/fresh"}));
  // The rebuild journals every file from revision 1, in path order.
  auto files = opened->store->index->list_files();
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].path, "Sub/b.md");
  EXPECT_EQ((*files)[0].rev, 1u);  // byte order: "S" before "a"
  EXPECT_EQ(*opened->store->index->vault_id(), vault_id);
}

TEST_F(OpenStoreTest, TheRightIndexIsKeptAndAForeignOneRebuiltWithItsCompanions) {
  write_file(vault.root / "a.md", "a");
  auto first = open_store(vault.root, vault_id);
  ASSERT_TRUE(first);
  // A rebuild makes a new journal id, so an equal id later on proves that the index was kept.
  const auto journal = **first->store->index->get_meta("journal_id");
  // An orphan chunk list goes at the next open.
  const auto orphan = contracts::hash_bytes(std::string_view("orphan"));
  ASSERT_TRUE(first->store->index->store_chunk_list(orphan, std::vector<contracts::ChunkRef>{{orphan, 6}}));
  // Lets go of the first copy, and the database with it, before the same vault is opened again.
  first->store.reset();

  auto again = open_store(vault.root, vault_id);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->built_afresh);
  EXPECT_EQ(**again->store->index->get_meta("journal_id"), journal);
  auto chunk_rows = again->store->index->with_connection([&](sqlite::Connection& db) {
    auto s = db.prepare("SELECT COUNT(*) FROM chunks WHERE file_hash = ?1");
    (void)s->bind(1, orphan.as_str());
    (void)s->step();
    return *s->column_int64(0);
  });
  EXPECT_EQ(*chunk_rows, 0);
  again->store.reset();

  // Another vault's index: deleted with its -wal and -shm, built afresh with a new journal id.
  const auto other = *codec::Ulid::parse("01BX5ZZKBKACTAV9WEVGEMMVRZ");
  // Stale companions planted beside the index. SQLite may take a leftover -journal for an
  // interrupted transaction and play it back into the new database, so it has to go along with the
  // old file.
  write_file(vault.root / ".nimbrel" / "index.db-shm", "stale");
  write_file(vault.root / ".nimbrel" / "index.db-journal", "stale");
  auto foreign = open_store(vault.root, other);
  ASSERT_TRUE(foreign) << foreign.error().message();
  EXPECT_TRUE(foreign->built_afresh);
  EXPECT_NE(**foreign->store->index->get_meta("journal_id"), journal);
  EXPECT_EQ(*foreign->store->index->vault_id(), other);
  // Revisions start over with the rebuild, and a.md is the only page on disk.
  EXPECT_EQ(*foreign->store->index->head_rev(), 1u);
  EXPECT_FALSE(fs::exists(vault.root / ".nimbrel" / "index.db-journal"));
}

TEST_F(OpenStoreTest, RescanFindsNewChangedAndGoneFiles) {
  write_file(vault.root / "a.md", "a");
  write_file(vault.root / "c.md", "c");
  open();
  auto receiver = registry.subscribe(vault_id);
  // Opening has already indexed both files, so there is nothing to report yet.
  EXPECT_TRUE(run(registry.rescan(vault_id))->empty());
  write_file(vault.root / "a.md", "changed");
  // A rescan sees only the outcome of a move, so it shows up as two separate changes: b.md appears
  // and c.md is removed.
  fs::rename(vault.root / "c.md", vault.root / "b.md");
  fs::create_directories(vault.root / ".git");
  write_file(vault.root / ".git" / "HEAD", "x");
  // CON is a reserved device name on Windows. This file, the .git folder and the link out of the
  // vault must all stay out of the three changes expected below.
  write_file(vault.root / "CON.md", "x");
  fs::create_symlink(vault.outside, vault.root / "out");
  auto changes = run(registry.rescan(vault_id));
  ASSERT_TRUE(changes) << changes.error().message();
  ASSERT_EQ(changes->size(), 3u);
  EXPECT_EQ((*changes)[0].path, "a.md");
  EXPECT_EQ((*changes)[1].path, "b.md");
  EXPECT_EQ((*changes)[2].path, "c.md");
  EXPECT_EQ((*changes)[2].op, ChangeOp::remove);
  // The three changes have consecutive revisions in path order.
  EXPECT_EQ((*changes)[2].rev, (*changes)[0].rev + 2);
  EXPECT_EQ(receiver.try_receive()->path, "a.md");
  // Touching without a change records nothing.
  set_mtime(vault.root / "a.md", std::chrono::system_clock::now() + std::chrono::hours(1));
  EXPECT_TRUE(run(registry.rescan(vault_id))->empty());
}

}  // namespace
}  // namespace nimbrel::vaultstore
