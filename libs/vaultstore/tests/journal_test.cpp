/*
 * Runs record_journal_batch against an SQLite database in memory and compares the journal and
 * files tables row by row afterwards. A batch is a list of PendingChange values, built by the put,
 * rename and remove helpers. It gets consecutive revisions and one shared time, and it is recorded
 * whole or not at all. The two JournalBatch tests use a database without tables, so that reaching
 * it with a statement would show up as an error.
 */
#include "libs/vaultstore/journal.h"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>
#include <vector>

#include "platform/sqlite/connection.h"

namespace nimbrel::vaultstore {
namespace {

using std::chrono::milliseconds;

// The index's journal and files tables as the index database declares them.
constexpr std::string_view schema = R"sql(
CREATE TABLE IF NOT EXISTS files (path TEXT PRIMARY KEY, size INTEGER NOT NULL,
  mod_time INTEGER NOT NULL, hash TEXT NOT NULL, rev INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS journal (rev INTEGER PRIMARY KEY, op TEXT NOT NULL, path TEXT NOT NULL,
  from_path TEXT, hash TEXT, size INTEGER NOT NULL, at INTEGER NOT NULL, origin TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS journal_path ON journal(path);
)sql";

const std::string hash_a(64, 'a');
const std::string hash_b(64, 'b');
// Carries digits below the millisecond so that a test can see them cut off: the stored time ends
// in 123 and the 456'789 nanoseconds are dropped.
const auto now = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'700'000'000'123'456'789));

// The hash is dereferenced unchecked, so callers have to pass valid hex. The modification time
// goes to the files table, while the journal's time comes from the batch.
PendingChange put(std::string path, const std::string& hash, std::uint64_t size) {
  return PendingChange{ChangeOrigin::local(), std::move(path), std::nullopt, *ContentHash::from_hex(hash), size,
                       ModTime(milliseconds(1'600'000'000'999)), ChangeOp::put};
}
// Takes the old path first, whereas PendingChange holds the new path ahead of the old one. Size 3
// and time 5 are fixed, and the tests expect them in the row of the new path.
PendingChange rename(std::string from, std::string to, const std::string& hash) {
  return PendingChange{ChangeOrigin::replica(), std::move(to), std::move(from), *ContentHash::from_hex(hash), 3,
                       ModTime(milliseconds(5)), ChangeOp::rename};
}
// The quotes in the job name make the stored origin depend on JSON escaping.
PendingChange remove(std::string path) {
  return PendingChange{ChangeOrigin::job("clean \"up\""), std::move(path), std::nullopt,
                       std::nullopt, 0, ModTime(milliseconds(9)), ChangeOp::remove};
}

using JournalRow = std::tuple<std::int64_t, std::string, std::string, std::optional<std::string>,
                              std::optional<std::string>, std::int64_t, std::int64_t, std::string>;
using FileRow = std::tuple<std::string, std::int64_t, std::int64_t, std::string, std::int64_t>;

class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    // A ":memory:" database belongs to its one connection, so each test starts with empty tables
    // and revision 1.
    auto opened = sqlite::Connection::open(":memory:", sqlite::bare_options());
    ASSERT_TRUE(opened);
    db.emplace(std::move(*opened));
    ASSERT_TRUE(db->exec(schema));
  }

  std::vector<JournalRow> journal() {
    std::vector<JournalRow> rows;
    // Ordered by revision, so with revisions starting at 1 and no gaps, row i holds revision i +
    // 1.
    auto s = db->prepare("SELECT rev, op, path, from_path, hash, size, at, origin FROM journal ORDER BY rev");
    while (*s->step()) {
      rows.emplace_back(*s->column<std::int64_t>(0), *s->column<std::string>(1),
                        *s->column<std::string>(2), *s->column<std::optional<std::string>>(3),
                        *s->column<std::optional<std::string>>(4), *s->column<std::int64_t>(5),
                        *s->column<std::int64_t>(6), *s->column<std::string>(7));
    }
    return rows;
  }

  std::vector<FileRow> files() {
    std::vector<FileRow> rows;
    // Ordered by path, so the expected rows do not depend on the order in which changes were
    // recorded.
    auto s = db->prepare("SELECT path, size, mod_time, hash, rev FROM files ORDER BY path");
    while (*s->step()) {
      rows.emplace_back(*s->column<std::string>(0), *s->column<std::int64_t>(1),
                        *s->column<std::int64_t>(2), *s->column<std::string>(3),
                        *s->column<std::int64_t>(4));
    }
    return rows;
  }

  std::optional<sqlite::Connection> db;
};

TEST_F(Journal, FirstBatchGetsRevisionsFromOneInOrderWithOneTime) {
  // The paths are deliberately out of order: revisions follow the position in the batch, so b.md
  // gets 1 and a.md gets 2.
  const std::vector<PendingChange> batch{put("b.md", hash_a, 1), put("a.md", hash_b, 2),
                                         put("c.md", hash_a, 3)};
  auto recorded = record_journal_batch(*db, batch, now);
  ASSERT_TRUE(recorded) << recorded.error().message();
  EXPECT_EQ(recorded->first_rev, 1u);
  EXPECT_EQ(recorded->count, 3u);
  EXPECT_EQ(recorded->at.time_since_epoch(), milliseconds(1'700'000'000'123));
  const std::int64_t at = 1'700'000'000'123;
  EXPECT_EQ(journal(), (std::vector<JournalRow>{
                           {1, "put", "b.md", std::nullopt, hash_a, 1, at, R"("local")"},
                           {2, "put", "a.md", std::nullopt, hash_b, 2, at, R"("local")"},
                           {3, "put", "c.md", std::nullopt, hash_a, 3, at, R"("local")"},
                       }));
  EXPECT_EQ(files(), (std::vector<FileRow>{{"a.md", 2, 1'600'000'000'999, hash_b, 2},
                                           {"b.md", 1, 1'600'000'000'999, hash_a, 1},
                                           {"c.md", 3, 1'600'000'000'999, hash_a, 3}}));
}

TEST_F(Journal, PutsRenameAndDeleteBringTheFilesTableInLine) {
  // These two changes take revisions 1 and 2, which is why the next batch starts at 3.
  ASSERT_TRUE(record_journal_batch(*db, std::vector{put("old.md", hash_a, 3), put("gone.md", hash_a, 1)}, now));
  const std::vector<PendingChange> batch{put("x.md", hash_a, 1), put("y.md", hash_b, 2),
                                         rename("old.md", "new.md", hash_a), remove("gone.md")};
  auto recorded = record_journal_batch(*db, batch, now + milliseconds(7));
  ASSERT_TRUE(recorded) << recorded.error().message();
  EXPECT_EQ(recorded->first_rev, 3u);
  const auto rows = journal();
  ASSERT_EQ(rows.size(), 6u);
  // The time of this batch: 1'700'000'000'123 plus the 7 milliseconds added in the call.
  const std::int64_t at = 1'700'000'000'130;
  EXPECT_EQ(rows[4], JournalRow(5, "rename", "new.md", "old.md", hash_a, 3, at, R"("replica")"));
  EXPECT_EQ(rows[5], JournalRow(6, "delete", "gone.md", std::nullopt, std::nullopt, 0, at,
                                R"({"job":"clean \"up\""})"));
  // Starts at 2 because rows 0 and 1 belong to the earlier batch and carry its time.
  for (std::size_t i = 2; i < rows.size(); ++i) EXPECT_EQ(std::get<6>(rows[i]), at);
  // The rename moved old.md's row to new.md with revision 5, and the delete took gone.md's row
  // away. Revision 6 therefore exists only in the journal.
  EXPECT_EQ(files(), (std::vector<FileRow>{{"new.md", 3, 5, hash_a, 5},
                                           {"x.md", 1, 1'600'000'000'999, hash_a, 3},
                                           {"y.md", 2, 1'600'000'000'999, hash_b, 4}}));
}

// The files table is no precondition for a change. The rename still creates the row for its new
// path, and the delete of an unknown path is journalled without touching files.
TEST_F(Journal, RenameOrDeleteOfAPathWithoutARowStillRecords) {
  auto recorded = record_journal_batch(*db, std::vector{rename("nowhere.md", "here.md", hash_a), remove("never.md")}, now);
  ASSERT_TRUE(recorded) << recorded.error().message();
  EXPECT_EQ(journal().size(), 2u);
  EXPECT_EQ(files(), (std::vector<FileRow>{{"here.md", 3, 5, hash_a, 1}}));
}

TEST_F(Journal, AFailedStatementRecordsNothingAndUsesNoRevision) {
  ASSERT_TRUE(record_journal_batch(*db, std::vector{put("a.md", hash_a, 1)}, now));
  // The third change fails after the first two have run. RAISE(ABORT) undoes only the statement
  // that hit it, so b.md and the delete of a.md disappear only if the whole batch is rolled back.
  ASSERT_TRUE(db->exec("CREATE TRIGGER refuse BEFORE INSERT ON journal WHEN NEW.path = 'boom'"
                       " BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  const auto journal_before = journal();
  const auto files_before = files();
  auto failed = record_journal_batch(
      *db, std::vector{put("b.md", hash_a, 1), remove("a.md"), put("boom", hash_b, 2)}, now);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), io_other("index.db: refused"));
  EXPECT_EQ(journal(), journal_before);
  EXPECT_EQ(files(), files_before);
  // A transaction left open would make SQLite refuse the next BEGIN.
  EXPECT_FALSE(db->in_transaction());
  auto next = record_journal_batch(*db, std::vector{put("c.md", hash_a, 1)}, now);
  ASSERT_TRUE(next);
  // The failed batch would have used 2 to 4; none of them is spent, so the journal has no gap.
  EXPECT_EQ(next->first_rev, 2u);
}

// SQLite integers are signed 64-bit. A plain cast would store the unsigned maximum as -1; it is
// capped at 9223372036854775807 in both tables instead.
TEST_F(Journal, SizesAboveTheSignedMaximumAreStoredAsIt) {
  const auto huge = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(record_journal_batch(*db, std::vector{put("big.bin", hash_a, huge)}, now));
  const auto max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(std::get<5>(journal().at(0)), max);
  EXPECT_EQ(std::get<1>(files().at(0)), max);
}

// The tables differ here: journal.hash may be NULL, while files.hash is declared NOT NULL and gets
// empty text.
TEST_F(Journal, APutWithoutAHashStoresNullInTheJournalAndEmptyInFiles) {
  auto change = put("nohash.md", hash_a, 0);
  change.hash.reset();
  ASSERT_TRUE(record_journal_batch(*db, std::vector{change}, now));
  EXPECT_EQ(std::get<4>(journal().at(0)), std::nullopt);
  EXPECT_EQ(std::get<3>(files().at(0)), "");
}

// Returns success before any statement is run; with no tables, a query on the journal would fail.
TEST(JournalBatch, AnEmptyBatchTouchesNoDatabase) {
  auto db = sqlite::Connection::open(":memory:", sqlite::bare_options());
  ASSERT_TRUE(db);
  auto recorded = record_journal_batch(*db, {}, now);  // no tables at all
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->count, 0u);
}

TEST(JournalBatch, AnOriginThatCannotBeWrittenStopsTheBatchBeforeTheDatabase) {
  auto db = sqlite::Connection::open(":memory:", sqlite::bare_options());
  ASSERT_TRUE(db);
  auto change = remove("a.md");
  // A lone lead byte is not valid UTF-8, so the origin cannot be turned into JSON text. The
  // "origin: " prefix shows that this was found first, since a statement would have failed on the
  // missing table.
  change.origin = ChangeOrigin::job("\xc3");
  auto recorded = record_journal_batch(*db, std::vector{change}, now);  // no tables either
  ASSERT_FALSE(recorded);
  EXPECT_TRUE(io_text(recorded.error()).starts_with("origin: "));
}

TEST(ChangeOpText, RoundTripsExactly) {
  for (auto op : {ChangeOp::put, ChangeOp::remove, ChangeOp::rename}) {
    EXPECT_EQ(change_op_from_text(change_op_text(op)), op);
  }
  // The stored word differs from the enumerator's name, and reading is case-sensitive. Changing a
  // word would make existing journal rows unreadable.
  EXPECT_EQ(change_op_text(ChangeOp::remove), "delete");
  EXPECT_EQ(change_op_from_text("Put"), std::nullopt);
}

}  // namespace
}  // namespace nimbrel::vaultstore
