#include "libs/vaultstore/vault_index.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "libs/vaultstore/tests/temp_vault.h"

namespace nimbrel::vaultstore {
namespace {

using std::chrono::milliseconds;
using testing::TempVault;

// A well-formed hash text of 64 hex digits. Files put without a hash of their own share it, so to
// the index they all name the same content.
const std::string index_hash(64, 'a');

class VaultIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SQLite creates a missing database file but not the folder above it, so the folder has to be
    // there before the schema is made.
    std::filesystem::create_directories(vault.root / ".nimbrel");
    auto db = VaultIndex::init_schema(file());
    ASSERT_TRUE(db) << db.error().message();
    // An optional is used because the index comes out of a call that can fail, and because some
    // tests close it with reset() and emplace a reopened one.
    index.emplace(std::move(*db));
  }
  std::filesystem::path file() const { return vault.root / ".nimbrel" / "index.db"; }

  // Records a local write as a batch of one change. Each call takes the next revision, also when
  // the path is already known. The default size and hash serve tests that look only at paths,
  // times or revisions.
  void put(std::string path, std::int64_t ms, std::uint64_t size = 1, const std::string& hash = index_hash) {
    PendingChange change{ChangeOrigin::local(), std::move(path), std::nullopt,
                         *contracts::ContentHash::from_hex(hash), size,
                         ModTime(milliseconds(ms)), ChangeOp::put};
    ASSERT_TRUE(index->record_change(std::span(&change, 1)));
  }
  std::vector<std::string> paths(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.path);
    return out;
  }

  // Declared before the index, so it is destroyed after it: the database is closed before the
  // vault that holds its file goes.
  TempVault vault;
  std::optional<VaultIndex> index;
};

TEST_F(VaultIndexTest, ANewDatabaseHoldsTheSchemaAndItsVersion) {
  auto names = index->with_connection([](sqlite::Connection& db) {
    std::vector<std::string> out;
    // sqlite_master lists tables, indexes and triggers alike, so one query covers the whole
    // schema. The filter drops the objects SQLite names itself, such as automatic indexes. The
    // order is by bytes, which puts chunk_list_added before chunks because '_' sorts below 's'.
    auto s = db.prepare("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
    while (*s->step()) out.push_back(*s->column_text(0));
    return out;
  });
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"chunk_list_added", "chunks", "chunks_hash", "files",
                                               "files_content_added", "files_content_changed",
                                               "files_content_gone", "files_content_named", "files_hash", "journal",
                                               "journal_path", "store_meta"}));
  EXPECT_EQ(*index->get_meta("schema_version"), std::optional<std::string>("1"));
  // A value that init_schema would not write itself. If it survives the reopening, an existing
  // database keeps its metadata instead of having it written afresh.
  ASSERT_TRUE(index->set_meta("schema_version", "7"));
  index.reset();
  auto again = VaultIndex::init_schema(file());
  ASSERT_TRUE(again);
  index.emplace(std::move(*again));
  EXPECT_EQ(*index->get_meta("schema_version"), std::optional<std::string>("7"));
  auto mode = index->with_connection([](sqlite::Connection& db) { return *db.journal_mode(); });
  EXPECT_EQ(*mode, "wal");
}

TEST_F(VaultIndexTest, HeadRevAndVaultId) {
  // Revisions count from 1, so 0 means that nothing has been recorded yet. Two puts then give a
  // head of 2.
  EXPECT_EQ(*index->head_rev(), 0u);
  put("a.md", 1);
  put("b.md", 1);
  EXPECT_EQ(*index->head_rev(), 2u);
  EXPECT_EQ(*index->vault_id(), std::nullopt);
  // Text that does not parse as a ULID reads like a missing id: an empty optional inside a
  // successful result, not an error.
  ASSERT_TRUE(index->set_meta("vault_id", "not a ulid"));
  EXPECT_EQ(*index->vault_id(), std::nullopt);
  const auto id = *codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  ASSERT_TRUE(index->set_meta("vault_id", id.to_string()));
  EXPECT_EQ(*index->vault_id(), id);
}

TEST_F(VaultIndexTest, AFolderListsEverythingBelowItAndNothingBeside) {
  // The names sit close together on purpose. A match on the bare prefix "a" would also take in
  // "a-b" and "ab/c", and the file "a" is not below the folder "a". Only paths that begin with
  // "a/" belong in the listing.
  for (const char* p : {"a", "a-b", "a/x", "a/b/y", "ab/c", "b"}) put(p, 1);
  EXPECT_EQ(paths(*index->list_files("a")), (std::vector<std::string>{"a/b/y", "a/x"}));
  // The empty path is the root, so every file is listed, in byte order: '-' sorts before '/',
  // which puts "a-b" ahead of "a/b/y".
  EXPECT_EQ(paths(*index->list_files("")),
            (std::vector<std::string>{"a", "a-b", "a/b/y", "a/x", "ab/c", "b"}));
  EXPECT_TRUE(index->list_files("zz")->empty());
}

TEST_F(VaultIndexTest, StatIndexedGivesFilesFoldersAndTheRoot) {
  // The root exists even in an empty index, with zero revision, size and time. Any other folder
  // exists only through the files below it.
  auto root = stat_indexed(*index, "");
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->is_dir);
  EXPECT_EQ(root->rev, 0u);
  EXPECT_EQ(root->size, 0u);
  EXPECT_EQ(root->mod_time, codec::UtcTime{});
  // BLAKE3 of empty input (the reference implementation's published vector).
  EXPECT_EQ(root->hash.as_str(), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");

  // These puts take revisions 1 to 5: docs/a.md has 1, x.md has 2, 3 and 4, docs/sub/b.md has 5.
  // The folder docs then reports the highest revision below it, 5, and the latest time, 5000,
  // which come from two different files. The revisions of x.md lie outside it and must not count
  // by themselves.
  put("docs/a.md", 5000);
  put("x.md", 1);
  put("x.md", 1);
  put("x.md", 1);
  put("docs/sub/b.md", 2000);
  auto docs = stat_indexed(*index, "docs");
  ASSERT_TRUE(docs);
  EXPECT_TRUE(docs->is_dir);
  EXPECT_EQ(docs->rev, 5u);
  EXPECT_EQ(docs->mod_time, codec::UtcTime(milliseconds(5000)));
  auto file = stat_indexed(*index, "docs/a.md");
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->is_dir);
  EXPECT_EQ(file->rev, 1u);
  // "doc" is only the beginning of a folder's name, and a part of a name must not match.
  EXPECT_TRUE(stat_indexed(*index, "doc").error().is<StoreError::NotFound>());
}

TEST_F(VaultIndexTest, BadRowsFailTheWholeListing) {
  put("a.md", 1);
  // Plants rows directly, past record_change. The values are path, size, time in milliseconds,
  // hash and revision, the same order that entry_from_row takes.
  ASSERT_TRUE(index->with_connection([](sqlite::Connection& db) {
    return db.exec("INSERT INTO files VALUES ('b/../c', 1, 1, '" + index_hash + "', 1);"
                   "INSERT INTO files VALUES ('d.md', -4, -1500, 'XYZ', -2);");
  }));
  // One bad row fails the call, although a.md is fine, so a caller never takes a partial list for
  // a full one. Both planted rows are bad; the error names b/../c, which sorts first.
  auto listed = index->list_files();
  ASSERT_FALSE(listed);
  EXPECT_EQ(io_text(listed.error()), "path in journal b/../c: dot segment");
  auto bad_hash = index->file_entry("d.md");
  ASSERT_FALSE(bad_hash);
  EXPECT_EQ(io_text(bad_hash.error()), "hash in journal: invalid hash: XYZ");
  // With a valid hash the negative numbers are tolerated: size -4 and revision -2 become 0, as
  // both are unsigned in an entry. A negative time is kept, since it means a moment before 1970.
  auto row = entry_from_row("e.md", -4, -1500, index_hash, -2);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->size, 0u);
  EXPECT_EQ(row->rev, 0u);
  EXPECT_EQ(row->mod_time, codec::UtcTime(milliseconds(-1500)));
}

TEST_F(VaultIndexTest, AChunkListIsWrittenOncePerContent) {
  using contracts::ChunkRef;
  const auto file_hash = *contracts::ContentHash::from_hex(index_hash);
  const auto c1 = *contracts::ContentHash::from_hex(std::string(64, '1'));
  const auto c2 = *contracts::ContentHash::from_hex(std::string(64, '2'));
  // The offset of a chunk is the sum of the sizes before it. The second size does not fit SQLite's
  // signed 64-bit integer and is stored as its maximum; 10 plus that would overflow, so the third
  // offset stays at the maximum too. The hash c1 appears twice, which a list may do because rows
  // are told apart by seq.
  const std::vector<ChunkRef> first{{c1, 10}, {c2, ~std::uint64_t{0}}, {c1, 5}};
  ASSERT_TRUE(index->store_chunk_list(file_hash, first));
  // A second list for the same content is accepted and ignored. The rows read below are still
  // those of the first list.
  ASSERT_TRUE(index->store_chunk_list(file_hash, std::vector<ChunkRef>{{c2, 1}}));
  using Row = std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t>;
  auto rows = index->with_connection([](sqlite::Connection& db) {
    std::vector<Row> out;
    auto s = db.prepare("SELECT seq, hash, size, offset FROM chunks ORDER BY seq");
    while (*s->step()) {
      out.emplace_back(*s->column_int64(0), *s->column_text(1), *s->column_int64(2), *s->column_int64(3));
    }
    return out;
  });
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(*rows, (std::vector<Row>{{0, c1.as_str(), 10, 0}, {1, c2.as_str(), max, 10},
                                     {2, c1.as_str(), 5, max}}));
  // No file holds the content: pruning removes its list.
  EXPECT_EQ(*index->prune_chunks(), 3u);
}

TEST_F(VaultIndexTest, ChunkListsArePrunedOnlyWhereAMarkSaysOneMayHaveNoFile) {
  using contracts::ChunkRef;
  const auto hash = [](char c) { return std::string(64, c); };
  // Each list has two chunks, so every pruned list adds 2 to the counts below.
  const auto store_list = [&](char c) {
    const auto h = *contracts::ContentHash::from_hex(hash(c));
    ASSERT_TRUE(index->store_chunk_list(h, std::vector<ChunkRef>{{h, 1}, {h, 2}}));
  };
  // Gives the first digit of each content that has a list, in order: "19" means that lists 1 and 9
  // are there.
  const auto lists = [&] {
    return *index->with_connection([](sqlite::Connection& db) {
      std::string out;
      auto s = db.prepare("SELECT DISTINCT substr(file_hash, 1, 1) FROM chunks ORDER BY 1");
      while (*s->step()) out += *s->column_text(0);
      return out;
    });
  };
  // The star takes the outer result apart, so the assertion sees whether the SQL itself succeeded
  // and not just whether the connection could be used.
  const auto run_sql = [&](const std::string& sql) {
    ASSERT_TRUE(*index->with_connection([&](sqlite::Connection& db) { return db.exec(sql); }));
  };
  // A new database is marked once, as one made before the marks were kept would be.
  EXPECT_EQ(*index->prune_chunks(), 0u);

  // A list named by a file leaves no mark; nor does one planted with its mark taken away,
  // which shows that nothing is looked for without a mark.
  store_list('1');
  put("a.md", 1, 1, hash('1'));
  store_list('9');
  // Marks are store_meta keys with this prefix. Removing them leaves list 9 with neither a file
  // nor a mark.
  run_sql("DELETE FROM store_meta WHERE key LIKE 'chunk_list_pending:%'");
  EXPECT_EQ(*index->prune_chunks(), 0u);
  EXPECT_EQ(lists(), "19");

  // A list written for a write that never came to be: pending until pruned.
  store_list('2');
  // Four rows are two lists. The mark of list 2 starts the search, and the search takes every list
  // without a file, so list 9 goes with it.
  EXPECT_EQ(*index->prune_chunks(), 4u);
  EXPECT_EQ(lists(), "1");

  // A file given another content, then one deleted, then one renamed: each may leave a list.
  store_list('3');
  // a.md moves from content 1 to content 3, which leaves list 1 without a file.
  put("a.md", 2, 1, hash('3'));
  EXPECT_EQ(*index->prune_chunks(), 2u);
  EXPECT_EQ(lists(), "3");
  store_list('4');
  put("b.md", 3, 1, hash('4'));
  // A removal carries no hash, and its size and time are left at zero.
  PendingChange gone{ChangeOrigin::local(), "b.md", std::nullopt, std::nullopt, 0, ModTime{}, ChangeOp::remove};
  ASSERT_TRUE(index->record_change(std::span(&gone, 1)));
  EXPECT_EQ(*index->prune_chunks(), 2u);
  // A rename gives the new path first and the old one after it, and repeats the content's hash, so
  // list 3 keeps a file that names it.
  PendingChange moved{ChangeOrigin::local(), "c.md", "a.md", *contracts::ContentHash::from_hex(hash('3')), 1,
                      ModTime{}, ChangeOp::rename};
  ASSERT_TRUE(index->record_change(std::span(&moved, 1)));
  EXPECT_EQ(*index->prune_chunks(), 0u);  // looked, found the list still named
  EXPECT_EQ(lists(), "3");

  // A database from before the marks (user_version 0) is looked through once when opened.
  store_list('5');
  // Takes the mark of list 5 away and sets the version back, so only the reopening can cause the
  // search that removes it. List 3 stays because c.md holds its content.
  run_sql("DELETE FROM store_meta WHERE key LIKE 'chunk_list_pending:%'; PRAGMA user_version = 0");
  index.reset();
  auto again = VaultIndex::init_schema(file());
  ASSERT_TRUE(again);
  index.emplace(std::move(*again));
  EXPECT_EQ(*index->prune_chunks(), 2u);
  EXPECT_EQ(lists(), "3");
  // Only c.md is left: b.md was removed and a.md became c.md.
  EXPECT_EQ(*index->count_files(), 1u);
}

TEST_F(VaultIndexTest, ThePruneFindsContentsThroughAnIndexThatAnOlderFileGainsWhenOpened) {
  const auto run_sql = [&](const std::string& sql) {
    ASSERT_TRUE(*index->with_connection([&](sqlite::Connection& db) { return db.exec(sql); }));
  };
  // SQLite's own plan for the prune's statement.
  const auto prune_plan = [&] {
    return *index->with_connection([](sqlite::Connection& db) {
      std::string out;
      // EXPLAIN QUERY PLAN reports how the statement would run without running it, so no chunk is
      // deleted. The readable text is in the fourth column, index 3. The match below relies on
      // SQLite's own wording, which can differ between its releases.
      auto s = db.prepare("EXPLAIN QUERY PLAN DELETE FROM chunks WHERE file_hash NOT IN (SELECT hash FROM files)");
      while (*s->step()) out += *s->column_text(3) + "\n";
      return out;
    });
  };
  EXPECT_NE(prune_plan().find("USING INDEX files_hash FOR IN-OPERATOR"), std::string::npos) << prune_plan();

  // A store made before the index: its level is the one before, and its files stay.
  put("a.md", 1);
  // Both changes are needed to imitate an older store: the index is gone, and the lower
  // user_version tells init_schema that there is a step to run.
  run_sql("DROP INDEX files_hash; PRAGMA user_version = 1");
  // Shows that the check can fail: without the index its name does not appear in the plan.
  EXPECT_EQ(prune_plan().find("files_hash"), std::string::npos);
  index.reset();
  auto again = VaultIndex::init_schema(file());
  ASSERT_TRUE(again) << again.error().message();
  index.emplace(std::move(*again));
  EXPECT_NE(prune_plan().find("USING INDEX files_hash FOR IN-OPERATOR"), std::string::npos) << prune_plan();
  EXPECT_EQ(paths(*index->list_files()), std::vector<std::string>{"a.md"});
  EXPECT_EQ(*index->get_meta("schema_version"), std::optional<std::string>("1"));
}

TEST_F(VaultIndexTest, AChunkListIsStoredWholeOrNotAtAllAndLeavesCommitsFlushed) {
  using contracts::ChunkRef;
  const auto file_hash = *contracts::ContentHash::from_hex(index_hash);
  const auto c1 = *contracts::ContentHash::from_hex(std::string(64, '1'));
  // Gives the first column of the first row, or -1 when the statement yields no row.
  const auto count = [&](const char* sql) {
    return *index->with_connection([&](sqlite::Connection& db) {
      auto s = db.prepare(sql);
      return *s->step() ? *s->column_int64(0) : -1;
    });
  };
  // The second row is refused: the first goes with it.
  ASSERT_TRUE(*index->with_connection([](sqlite::Connection& db) {
    // RAISE(ABORT) undoes only the statement that fired the trigger. The first row, inserted by an
    // earlier statement, disappears only if the whole list is written in one transaction that is
    // rolled back.
    return db.exec("CREATE TRIGGER second_row BEFORE INSERT ON chunks WHEN NEW.seq = 1"
                   " BEGIN SELECT RAISE(ABORT, 'no second row'); END;");
  }));
  EXPECT_EQ(index->store_chunk_list(file_hash, std::vector<ChunkRef>{{c1, 1}, {c1, 2}}).error(),
            io_other("index.db: no second row"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 0);
  // The list's own commit is not flushed, the journal's are: 2 is FULL.
  EXPECT_EQ(count("PRAGMA synchronous"), 2);
  // A list of one chunk has only seq 0, so the trigger lets it through.
  ASSERT_TRUE(index->store_chunk_list(file_hash, std::vector<ChunkRef>{{c1, 1}}));
  EXPECT_EQ(count("PRAGMA synchronous"), 2);
}

TEST_F(VaultIndexTest, AFailedHolderPoisonsTheLockForGood) {
  // The exception passes through with_connection to its caller, and the lock stays poisoned behind
  // it. Afterwards even plain reads are refused, each with the same error.
  EXPECT_THROW(index->with_connection([](sqlite::Connection&) { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_TRUE(index->is_poisoned());
  for (auto error : {index->head_rev().error(), index->list_files().error(),
                     index->get_meta("k").error(), stat_indexed(*index, "").error()}) {
    EXPECT_EQ(error, io_other("index.db lock poisoned"));
  }
}

}  // namespace
}  // namespace nimbrel::vaultstore
