/*
 * Runs catch_up_search_index against an in-memory store and checks with SQL what reached the
 * index. A test changes files on the store, which appends one numbered record per put, move or
 * removal; a catch-up then follows those records and leaves page rows, full-text rows and a stored
 * revision behind. The fake numbers its records from 1 without gaps, so an expected revision
 * equals the length of the journal. A later catch-up in the same test starts from the stored
 * revision, so the order of changes and calls matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/search/catch_up.h"
#include "libs/search/search_indexes.h"
#include "libs/search/tests/search_fixture.h"

namespace nimbrel::search {
namespace {

using testing::number;
using testing::exec;
using testing::texts;

// googletest builds a new fixture object per test, so each test starts with an empty store and a
// new database.
class CatchUp : public testing::SearchFixture {
 protected:
  const std::string vault = testing::vault_a.to_string();

  Result<std::uint64_t, SearchError> catch_up() {
    return run(catch_up_search_index(pool, index, store, testing::vault_a));
  }
  std::vector<std::string> pages() { return texts(*index, "SELECT path FROM search_pages ORDER BY path"); }
  // number answers -1 when no row matches, so a test that expects 0 here also expects the vault to
  // have a row.
  std::int64_t stored_rev() { return number(*index, "SELECT rev FROM search_state WHERE vault = '" + vault + "'"); }

  testing::FakeStore store;
};

// b.txt gets no page row but still counts: three records give revision 3. "Sources/c.md" sorts
// before "a.md" because the paths compare by byte and capitals come first.
TEST_F(CatchUp, NewVaultIsReadFromTheStart) {
  store.put("a.md", "# A\nalpha\n");
  store.put("b.txt", "not a page");
  store.put("Sources/c.md", "gamma\n");
  auto reached = catch_up();
  ASSERT_TRUE(reached) << reached.error().message();
  EXPECT_EQ(*reached, 3u);
  EXPECT_EQ(stored_rev(), 3);
  EXPECT_EQ(pages(), (std::vector<std::string>{"Sources/c.md", "a.md"}));

  // Nothing newer: nothing read beyond the one journal page, nothing written.
  store.change_calls = 0;
  EXPECT_EQ(catch_up().value_or(0), 3u);
  EXPECT_EQ(store.change_calls, 1);
  testing::expect_healthy(*index);
}

// A vault with no page indexed yet writes without looking for old rows; a path the batch
// names again is still replaced or removed, and the full-text index stays whole.
TEST_F(CatchUp, FirstBatchOfAVaultReplacesAPathItNamesTwice) {
  const auto put = [](std::string path, std::string_view text) {
    IndexOp op = IndexOp::put(path, {});
    op.rows = derive_page_rows(path, text);
    return op;
  };
  // The ops apply in order: the second a.md put replaces the first, the removal takes b.md out
  // again, and removing a path that was not put is no error. One page with the word gamma is left.
  std::vector<IndexOp> ops;
  ops.push_back(put("a.md", "# A\nfirst alpha\n"));
  ops.push_back(put("b.md", "# B\nbeta\n"));
  ops.push_back(put("a.md", "# A\nsecond gamma\n"));
  ops.push_back(IndexOp::remove("b.md"));
  ops.push_back(IndexOp::remove("never.md"));
  ASSERT_TRUE(apply_index_batch(*index, vault, ops, 5));
  EXPECT_EQ(pages(), (std::vector<std::string>{"a.md"}));
  // The full-text table keeps its own entries apart from the section rows, so words of a replaced
  // or removed page would still match here if only the rows had been deleted.
  EXPECT_EQ(number(*index, "SELECT count(*) FROM search_fts WHERE search_fts MATCH 'alpha OR beta'"), 0);
  EXPECT_EQ(number(*index, "SELECT count(*) FROM search_fts WHERE search_fts MATCH 'gamma'"), 1);
  testing::expect_healthy(*index);

  // With the vault indexed, a put replaces the page's rows as before.
  std::vector<IndexOp> again;
  again.push_back(put("a.md", "# A\nthird delta\n"));
  ASSERT_TRUE(apply_index_batch(*index, vault, again, 6));
  EXPECT_EQ(number(*index, "SELECT count(*) FROM search_fts WHERE search_fts MATCH 'gamma'"), 0);
  // The page has one section and it holds delta, so both counts agree. A section row left over
  // from the earlier text would raise only the left side.
  EXPECT_EQ(number(*index, "SELECT count(*) FROM search_sections WHERE path = 'a.md'"),
            number(*index, "SELECT count(*) FROM search_fts WHERE search_fts MATCH 'delta'"));
  testing::expect_healthy(*index);
}

TEST_F(CatchUp, ReadsTheJournalInBatches) {
  struct Case {
    int changes;
    int requests;
  };
  const int batch = static_cast<int>(catch_up_batch);
  // A full page of changes does not tell whether more follow, so exactly one batch of changes
  // costs a second, empty request, while one change fewer ends after the first. The 200 extra
  // changes must stay below catch_up_batch for the count of 3 to hold.
  for (const auto& c : std::vector<Case>{{2 * batch + 200, 3}, {batch, 2}, {batch - 1, 1}}) {
    testing::FakeStore fresh;
    // Only 50 paths are used, so most changes name a page again; the revision reached counts
    // changes, not pages.
    for (int i = 0; i < c.changes; ++i) fresh.put("p" + std::to_string(i % 50) + ".md", "text " + std::to_string(i));
    auto reached = run(catch_up_search_index(pool, index, fresh, testing::vault_b));
    ASSERT_TRUE(reached) << reached.error().message();
    EXPECT_EQ(*reached, static_cast<std::uint64_t>(c.changes));
    EXPECT_EQ(fresh.change_calls, c.requests) << c.changes << " changes";
    // The next store has the same journal id and counts from 1 again. With the old revision kept,
    // its shorter journal would look already read.
    exec(*index, "DELETE FROM search_state");
  }
}

// Neither path is a page, one lying in a dot folder and one being an image. The revision must move
// all the same, or each later catch-up would read these two records again.
TEST_F(CatchUp, BatchOfOtherFilesStillMovesTheRevision) {
  store.put(".nimbrel/vault.yaml", "id: x\n");
  store.put("photo.png", "...");
  ASSERT_EQ(catch_up().value_or(0), 2u);
  EXPECT_EQ(stored_rev(), 2);
  EXPECT_TRUE(pages().empty());
}

// The later a.md entry replaces the earlier one and goes to the end, and x.png is left out because
// it is no page. So a, b, x.png, a folds to b, a, with a.md keeping the flag of its last change.
TEST_F(CatchUp, FoldKeepsEachPageOnceWithItsLastChange) {
  std::vector<PendingPage> pending;
  fold_page_change(pending, "a.md", true);
  fold_page_change(pending, "b.md", true);
  fold_page_change(pending, "x.png", true);
  fold_page_change(pending, "a.md", false);
  EXPECT_EQ(pending, (std::vector<PendingPage>{{"b.md", true}, {"a.md", false}}));
}

TEST_F(CatchUp, RenamesAndDeletesFollowTheJournal) {
  store.put("A.md", "# A\nalpha\n");
  store.put("C.md", "gamma\n");
  store.put("D.md", "delta\n");
  ASSERT_TRUE(catch_up());
  store.move("A.md", "B.md");
  // A rename to a path that is no page has to act as a removal: C.md goes and C.txt gets no row.
  store.move("C.md", "C.txt");
  store.remove_file("D.md");
  ASSERT_TRUE(catch_up());
  EXPECT_EQ(pages(), std::vector<std::string>{"B.md"});

  // There and back within one batch: B goes, A comes.
  store.move("B.md", "A.md");
  store.move("A.md", "B.md");
  store.move("B.md", "A.md");
  // E.md is put and removed before the catch-up runs, so its last change, the removal, decides and
  // no row may appear.
  store.put("E.md", "short-lived\n");
  store.remove_file("E.md");
  ASSERT_TRUE(catch_up());
  EXPECT_EQ(pages(), std::vector<std::string>{"A.md"});
  // One match shows that the text moved with the page: rows left under B.md would make it two.
  EXPECT_EQ(number(*index, "SELECT count(*) FROM search_fts WHERE search_fts MATCH 'alpha'"), 1);
  testing::expect_healthy(*index);
}

TEST_F(CatchUp, PutOfAFileGoneSinceRemovesThePage) {
  store.put("a.md", "alpha\n");
  ASSERT_TRUE(catch_up());
  store.put("a.md", "alpha again\n");
  // Erasing from the map adds no journal record, so the journal still ends with a put while
  // reading the file answers NotFound. That answer counts as a removal, not as a failure of the
  // catch-up.
  store.files.erase("a.md");
  ASSERT_TRUE(catch_up());
  EXPECT_TRUE(pages().empty());
}

TEST_F(CatchUp, InvalidUtf8BecomesReplacementCharacters) {
  // The byte E9 opens a three-byte UTF-8 sequence, but a space follows it, so this one byte
  // becomes one U+FFFD and the rest of the line is kept.
  store.put("a.md", "caf\xE9 bar\n");
  ASSERT_TRUE(catch_up());
  EXPECT_EQ(texts(*index, "SELECT body FROM search_sections"), std::vector<std::string>{"caf\uFFFD bar"});
}

TEST_F(CatchUp, FailedPageLeavesTheWholeBatchUnwritten) {
  store.put("a.md", "alpha\n");
  ASSERT_TRUE(catch_up());
  // A TEMP trigger exists only on the connection that created it, so it fires because the index
  // writes through the same connection that exec uses.
  exec(*index,
       "CREATE TEMP TRIGGER refuse BEFORE INSERT ON search_pages WHEN NEW.path = 'bad.md'"
       " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  store.put("b.md", "beta\n");
  store.put("bad.md", "bad\n");
  store.remove_file("a.md");
  auto failed = catch_up();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "index: refused");
  // b.md came before the refused page and the removal of a.md after it, yet neither shows: rows
  // and revision commit together or not at all.
  EXPECT_EQ(pages(), std::vector<std::string>{"a.md"});
  EXPECT_EQ(stored_rev(), 1);

  exec(*index, "DROP TRIGGER refuse");
  // The stored revision stayed at 1, so records 2 to 4 are read again and now succeed.
  EXPECT_EQ(catch_up().value_or(0), 4u);
  EXPECT_EQ(pages(), (std::vector<std::string>{"b.md", "bad.md"}));
  testing::expect_healthy(*index);
}

TEST_F(CatchUp, StoreFailuresEndTheCatchUp) {
  store.put("a.md", "alpha\n");
  // A broken path answers an I/O error rather than NotFound, so it must stop the catch-up instead
  // of dropping the page.
  store.broken.insert("a.md");
  auto failed = catch_up();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "store: io: disk on fire");
  EXPECT_EQ(stored_rev(), 0);
  EXPECT_TRUE(pages().empty());
}

// The batch after a full one is read while the full one is written; either
// failing in the later batch leaves the earlier one committed.
TEST_F(CatchUp, FailureInALaterBatchKeepsTheBatchesBefore) {
  for (const bool store_fails : {true, false}) {
    testing::FakeStore fresh;
    // These changes fill the first batch exactly, which puts late.md alone into the second.
    for (std::uint64_t i = 0; i < catch_up_batch; ++i) fresh.put("p" + std::to_string(i) + ".md", "text\n");
    fresh.put("late.md", "late\n");
    if (store_fails) {
      fresh.broken.insert("late.md");
    } else {
      exec(*index,
           "CREATE TEMP TRIGGER refuse BEFORE INSERT ON search_pages WHEN NEW.path = 'late.md'"
           " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    auto failed = run(catch_up_search_index(pool, index, fresh, testing::vault_b));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), store_fails ? "store: io: disk on fire" : "index: refused");
    const std::string vault_b = testing::vault_b.to_string();
    // The first batch is committed with its own revision, so the retry below has only the change
    // to late.md left to take in.
    EXPECT_EQ(number(*index, "SELECT rev FROM search_state WHERE vault = '" + vault_b + "'"), static_cast<std::int64_t>(catch_up_batch));
    EXPECT_EQ(number(*index, "SELECT count(*) FROM search_pages WHERE vault = '" + vault_b + "'"), static_cast<std::int64_t>(catch_up_batch));

    fresh.broken.clear();
    // IF EXISTS is needed because the round with the failing store creates no trigger.
    exec(*index, "DROP TRIGGER IF EXISTS refuse");
    EXPECT_EQ(run(catch_up_search_index(pool, index, fresh, testing::vault_b)).value_or(0), catch_up_batch + 1);
    EXPECT_EQ(number(*index, "SELECT count(*) FROM search_pages WHERE vault = '" + vault_b + "'"),
              static_cast<std::int64_t>(catch_up_batch + 1));
    // The second round again expects catch_up_batch pages without late.md, which this round has
    // just indexed. Clearing the journal id along with the revision makes the vault count as new
    // to the store's journal, so its old pages are dropped first.
    exec(*index, "DELETE FROM search_state");
    exec(*index, "DELETE FROM search_journal");
  }
  testing::expect_healthy(*index);
}

TEST_F(CatchUp, NegativeStoredRevisionCountsAsZero) {
  store.put("a.md", "alpha\n");
  // Taken as unsigned, -7 would become a number close to 2^64, above any revision in the journal,
  // and nothing would be read.
  exec(*index, "INSERT INTO search_state (vault, rev) VALUES ('" + vault + "', -7)");
  // This is the id the fake store answers, so the catch-up meets the negative revision itself and
  // not a change of journal.
  exec(*index, "INSERT INTO search_journal (vault, journal_id) VALUES ('" + vault + "', 'journal-1')");
  EXPECT_EQ(read_search_rev(*index, vault).value_or(99), 0u);
  EXPECT_EQ(catch_up().value_or(0), 1u);
  EXPECT_EQ(pages(), std::vector<std::string>{"a.md"});
}

TEST_F(CatchUp, RebuiltStoreJournalIsTakenInFromTheStart) {
  for (int i = 0; i < 6; ++i) store.put("p" + std::to_string(i) + ".md", "old " + std::to_string(i) + "\n");
  ASSERT_EQ(catch_up().value_or(0), 6u);

  // The store's index is rebuilt from a disk that changed meanwhile: a new
  // journal whose revisions stop below the stored one.
  store.files.erase("p0.md");
  store.files.erase("p1.md");
  store.files["p2.md"] = "new text\n";
  // Four files are left, so the new journal has revisions 1 to 4 while the index stores 6.
  // Comparing revisions alone would find nothing new; the changed id is what starts the reading
  // over. p0.md and p1.md have no record in the new journal, so only dropping the vault's old rows
  // removes them.
  store.rebuild("journal-2");
  ASSERT_EQ(store.journal.size(), 4u);

  auto reached = catch_up();
  ASSERT_TRUE(reached) << reached.error().message();
  EXPECT_EQ(*reached, 4u);
  EXPECT_EQ(stored_rev(), 4);
  EXPECT_EQ(pages(), (std::vector<std::string>{"p2.md", "p3.md", "p4.md", "p5.md"}));
  EXPECT_EQ(number(*index, "SELECT count(*) FROM search_fts WHERE search_fts MATCH 'new'"), 1);
  EXPECT_EQ(texts(*index, "SELECT journal_id FROM search_journal"), std::vector<std::string>{"journal-2"});
  testing::expect_healthy(*index);

  // The same journal again: nothing is dropped.
  EXPECT_FALSE(adopt_store_journal(*index, vault, "journal-2").value_or(true));
  EXPECT_EQ(pages().size(), 4u);
}

TEST_F(CatchUp, StoreWithoutJournalIdIsFollowedAsItIs) {
  // The store now answers NotFound for its journal id, which must not end the catch-up.
  store.id.reset();
  store.put("a.md", "alpha\n");
  EXPECT_EQ(catch_up().value_or(0), 1u);
  EXPECT_EQ(pages(), std::vector<std::string>{"a.md"});
}

TEST_F(CatchUp, SearchesRunWhileBatchesAreWritten) {
  // 1200 changes go round 300 paths, so the revision ends at 1200 and the page count at 300.
  for (int i = 0; i < 1200; ++i) store.put("p" + std::to_string(i % 300) + ".md", "shared words " + std::to_string(i));
  auto writer = runtime::spawn_task(runner.executor(), catch_up_search_index(pool, index, store, testing::vault_a));
  std::vector<runtime::TaskHandle<Result<std::vector<SearchHit>, SearchError>>> readers;
  for (int i = 0; i < 8; ++i) {
    readers.push_back(runtime::spawn_task(
        runner.executor(), search_indexes(pool, {index}, {testing::vault_a}, nullptr,
                                          {"shared", 10, SearchKind::any, SearchMode::keyword})));
  }
  auto reached = writer.join_blocking();
  // The outer result tells whether the task finished, the inner one whether the catch-up
  // succeeded; the same holds for the readers below.
  ASSERT_TRUE(reached && *reached);
  EXPECT_EQ(**reached, 1200u);
  for (auto& reader : readers) {
    auto found = reader.join_blocking();
    ASSERT_TRUE(found && *found) << (found && !*found ? found->error().message() : "task failed");
    // A search may run before or between the commits, so the number of hits is open and only the
    // limit of 10 is checked.
    EXPECT_LE((*found)->size(), 10u);
  }
  EXPECT_EQ(pages().size(), 300u);
  testing::expect_healthy(*index);
}

TEST_F(CatchUp, OtherVaultsKeepTheirRowsWhenOneIsReset) {
  testing::FakeStore other;
  other.put("b.md", "beta\n");
  ASSERT_TRUE(run(catch_up_search_index(pool, index, other, testing::vault_b)));
  store.put("a.md", "alpha\n");
  ASSERT_TRUE(catch_up());
  store.rebuild("journal-2");
  ASSERT_TRUE(catch_up());
  // pages() does not filter by vault, so b.md in this list shows that the reset of vault_a left
  // the rows of vault_b alone.
  EXPECT_EQ(pages(), (std::vector<std::string>{"a.md", "b.md"}));
  testing::expect_healthy(*index);
}

}  // namespace
}  // namespace nimbrel::search
