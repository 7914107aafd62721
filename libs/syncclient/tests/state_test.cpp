/*
 * Checks SyncState, the sync client's SQLite store, from two sides: calls go through its
 * coroutines, while the sqlite3 program reads the same file from another process and plants
 * triggers and odd rows. Apart from the test of older files, which builds its own, each test
 * starts from a Db, whose SyncState works on a fresh sync.db in a temporary directory. Writes are
 * checked by reading back through the API or in SQL. Failing writes are forced with triggers, and
 * reads are tried on values that do not parse.
 */
#include "libs/syncclient/state/sync_state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "libs/syncclient/tests/support.h"
#include "testing/log_capture.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::syncclient {
namespace {

using namespace testing;
using contracts::ChangeOrigin;
using contracts::ChunkRef;
using contracts::ContentHash;

// A hash that is easy to spell in SQL: h('a') is 64 times the letter a. The result of from_hex is
// dereferenced unchecked, so c must be a digit it accepts.
ContentHash h(char c) { return *ContentHash::from_hex(std::string(64, c)); }

// sqlite3 beside the code: the outside view of the file.
std::string sql(const std::filesystem::path& db, const std::string& statements) {
  // All statements travel as one argument, so several can run in one call. Output has one line per
  // row with columns joined by a bar, hence the closing newline in the expected strings. A failure
  // marks the test but does not stop it.
  auto r = nimbrel::testing::run_program({"sqlite3", db.string(), statements});
  EXPECT_TRUE(r && r->exit_code == 0) << statements;
  return r ? r->output : std::string();
}

// The order of the members matters: state is declared last and so destroyed first, while the pool
// and the directory it works with still exist.
struct Db {
  nimbrel::testing::TempDir dir;
  runtime::BlockingPool pool{2};
  // Nothing here makes the two directories above sync.db, so the first open has to create them.
  std::filesystem::path path = dir / "vaults" / "01ARZ3NDEKTSV4RRFFQ69G5FAV" / "sync.db";
  std::optional<SyncState> state;

  Db() { reopen(); }
  // The old state is dropped before the file is opened again, so what is read afterwards comes
  // from the file and not from a handle still in use. A failed open leaves state empty, and the
  // two operators below need it set.
  void reopen() {
    state.reset();
    auto opened = run(SyncState::open(pool, path));
    EXPECT_TRUE(opened) << opened.error();
    if (opened) state.emplace(std::move(*opened));
  }
  SyncState& operator*() { return *state; }
  SyncState* operator->() { return &*state; }
};

TEST(SyncStateFile, SchemaAndOpen) {
  Db db;
  // WAL mode is stored in the database file itself, which is why a separate process sees it.
  EXPECT_EQ(sql(db.path, "PRAGMA journal_mode;"), "wal\n");
  auto schema = sql(db.path, ".schema");
  for (const char* statement :
       {"CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);",
        "CREATE TABLE files (path TEXT PRIMARY KEY, rev INTEGER NOT NULL, hash TEXT NOT NULL);",
        "CREATE TABLE conflicts (path TEXT PRIMARY KEY, source TEXT NOT NULL, created TEXT NOT NULL, hash TEXT);",
        "CREATE TABLE skipped (path TEXT PRIMARY KEY);",
        "CREATE TABLE held (path TEXT PRIMARY KEY, dir TEXT NOT NULL, rev INTEGER NOT NULL, origin TEXT, at TEXT);",
        "CREATE TABLE kept (path TEXT PRIMARY KEY);",
        "CREATE TABLE chunks (path TEXT NOT NULL, seq INTEGER NOT NULL, hash TEXT NOT NULL, size INTEGER NOT NULL, PRIMARY KEY (path, seq));",
        "CREATE INDEX chunks_hash ON chunks(hash);"}) {
    // SQLite keeps the text of a CREATE statement as it was given, so even a change of spacing in
    // the schema fails here. Tables not in the list do not.
    EXPECT_NE(schema.find(statement), std::string::npos) << statement << "\n" << schema;
  }
  EXPECT_TRUE(run(db->set_local_rev(5)));
  db.reopen();
  EXPECT_EQ(*run(db->load_local_rev()), 5u);

  // Not a database: the open fails, nothing is made of it.
  std::ofstream(db.dir / "junk.db") << "this is not a database, not at all, no";
  runtime::BlockingPool pool(1);
  auto junk = run(SyncState::open(pool, db.dir / "junk.db"));
  ASSERT_FALSE(junk);
  // The message says sync.db although the file is junk.db: the name in it does not come from the
  // path that was opened.
  EXPECT_TRUE(junk.error().message().starts_with("local state: sync.db: ")) << junk.error();
}

// A sync.db written by an earlier version, missing tables a later one added: one from before
// the schema kept its level (user_version 0), one at level 1, before the skipped paths' notes,
// one at level 2, before conflict copies kept their hash. The open adds what is missing, keeps
// the rows (an older conflict copy without a hash) and records the level.
TEST(SyncStateFile, AnOlderFileGainsTheMissingTables) {
  // At this level conflicts has three columns and skip_notes does not exist. The two inserted rows
  // are there to outlive the change of schema.
  const std::string level_one =
      "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "CREATE TABLE files (path TEXT PRIMARY KEY, rev INTEGER NOT NULL, hash TEXT NOT NULL);"
      "CREATE TABLE conflicts (path TEXT PRIMARY KEY, source TEXT NOT NULL, created TEXT NOT NULL);"
      "CREATE TABLE skipped (path TEXT PRIMARY KEY);"
      "CREATE TABLE held (path TEXT PRIMARY KEY, dir TEXT NOT NULL, rev INTEGER NOT NULL, origin TEXT, at TEXT);"
      "CREATE TABLE kept (path TEXT PRIMARY KEY);"
      "CREATE TABLE chunks (path TEXT NOT NULL, seq INTEGER NOT NULL, hash TEXT NOT NULL, size INTEGER NOT NULL, PRIMARY KEY (path, seq));"
      "CREATE INDEX chunks_hash ON chunks(hash); INSERT INTO skipped VALUES ('s.md');"
      "INSERT INTO conflicts VALUES ('c (conflict).md', 'laptop', '2025-01-01T00:00:00+00:00');";
  const std::string level_two =
      level_one + "CREATE TABLE skip_notes (path TEXT PRIMARY KEY, reason TEXT NOT NULL, rev INTEGER NOT NULL, hash TEXT);";
  // The first file has only meta and never sets user_version, which SQLite then reports as 0.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"before the level", "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"},
      {"level 1", level_one + "PRAGMA user_version = 1;"},
      {"level 2", level_two + "PRAGMA user_version = 2;"}};
  for (const auto& [name, made] : files) {
    SCOPED_TRACE(name);
    nimbrel::testing::TempDir dir;
    const auto path = dir / "sync.db";
    sql(path, "PRAGMA journal_mode = WAL; " + made + "INSERT INTO meta VALUES ('local_rev', '9');");
    runtime::BlockingPool pool(1);
    // The first round upgrades the file; the second opens one already at the newest level and must
    // neither fail nor lose what the first round wrote.
    for (int open = 0; open < 2; ++open) {
      auto opened = run(SyncState::open(pool, path));
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_EQ(*run(opened->load_local_rev()), 9u);
      auto conflicts = run(opened->list_conflicts());
      ASSERT_TRUE(conflicts);
      for (const auto& c : *conflicts) {
        // In the first round only the old conflict can be listed, without a hash. In the second,
        // the d row recorded at the end of the first is there too, with its hash.
        EXPECT_EQ(c.hash, c.path == "d (conflict).md" ? std::optional(h('d')) : std::nullopt) << c.path;
      }
      EXPECT_TRUE(run(opened->record_conflict("d (conflict).md", "laptop", h('d'))));
      EXPECT_TRUE(run(opened->mark_skipped("n.md", SkipNote{"why", 3, h('c')})));
    }
    EXPECT_EQ(sql(path, "PRAGMA user_version;"), "3\n");
    // The d conflict was recorded in both rounds but has one row, so recording a path again adds
    // none. The last column is 1 where the hash is null, which holds for the old c row alone.
    EXPECT_EQ(sql(path, "SELECT path, hash IS NULL FROM conflicts ORDER BY path;"),
              name == "before the level" ? "d (conflict).md|0\n" : "c (conflict).md|1\nd (conflict).md|0\n");
    EXPECT_EQ(sql(path, "SELECT count(*) FROM sqlite_master WHERE name IN ('kept', 'chunks_hash', 'skip_notes');"), "3\n");
  }
}

TEST(SyncStateMeta, ValuesAndPositions) {
  Db db;
  // In a new file a missing number reads as 0 and a missing journal id as none; neither is an
  // error.
  EXPECT_EQ(*run(db->load_applied_rev()), 0u);
  EXPECT_EQ(*run(db->load_journal_id()), std::nullopt);
  // This is 2^64 - 1, too large for SQLite's signed 64-bit integers. It survives because meta
  // values are text.
  EXPECT_TRUE(run(db->set_local_rev(18446744073709551615u)));
  EXPECT_EQ(sql(db.path, "SELECT value FROM meta WHERE key = 'local_rev';"), "18446744073709551615\n");
  EXPECT_EQ(*run(db->load_local_rev()), 18446744073709551615u);

  struct Case {
    std::string text;
    std::uint64_t number;
  };
  // The whole text must be digits with at most a plus before them. A sign alone, a space at either
  // end, a trailing letter or a number one past the 64-bit maximum reads as 0, not as an error or
  // a partial number.
  for (const auto& c : std::vector<Case>{{"007", 7}, {"+5", 5}, {"-1", 0}, {"", 0}, {"+", 0}, {" 5", 0}, {"5 ", 0},
                                         {"12a", 0}, {"18446744073709551616", 0}, {"18446744073709551615", 18446744073709551615u}}) {
    EXPECT_TRUE(run(db->set_meta("x", c.text)));
    EXPECT_EQ(*run(db->meta_number("x")), c.number) << c.text;
  }
  EXPECT_EQ(sql(db.path, "SELECT count(*) FROM meta WHERE key = 'x';"), "1\n");

  EXPECT_TRUE(run(db->set_journal_position("J1", 9)));
  EXPECT_EQ(*run(db->load_journal_id()), "J1");
  EXPECT_EQ(*run(db->load_applied_rev()), 9u);
  // The second upsert fails: the pair stays as it was.
  sql(db.path, "CREATE TRIGGER no_rev BEFORE UPDATE ON meta WHEN NEW.key = 'applied_rev' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // RAISE(ABORT) undoes only the statement that fired it. J1 coming back therefore shows that both
  // writes share a transaction, which was rolled back with J2 already in it. The trigger's own
  // text ends up in the error.
  auto refused = run(db->set_journal_position("J2", 10));
  EXPECT_EQ(refused.error().message(), "local state: sync.db: refused");
  EXPECT_EQ(*run(db->load_journal_id()), "J1");
}

TEST(SyncStateBase, RecordsAndChunks) {
  Db db;
  std::vector<BaseRecord> batch = {
      base_record::File{"a.md", h('a'), 3},
      base_record::Chunks{"a.md", {ChunkRef{h('1'), 10}, ChunkRef{h('2'), 20}, ChunkRef{h('3'), 30}}},
      base_record::File{"big.md", h('b'), 18446744073709551615u},
      base_record::Chunks{"b.md", {ChunkRef{h('3'), 30}}},
      base_record::File{"gone.md", h('c'), 1},
      base_record::Removed{"gone.md"},
  };
  EXPECT_TRUE(run(db->record_files(std::move(batch))));
  // The two are a.md and big.md. Records apply in order, so gone.md is added and then removed, and
  // b.md has chunks but no file record.
  EXPECT_EQ(*run(db->count_files()), 2u);
  // Revisions of files go into an INTEGER column, so one above 2^63 - 1 is stored as that maximum.
  EXPECT_EQ(sql(db.path, "SELECT rev FROM files WHERE path = 'big.md';"), "9223372036854775807\n");
  EXPECT_EQ(*run(db->file_record("a.md")), (SyncedFile{3, h('a')}));
  EXPECT_EQ(*run(db->file_record("none.md")), std::nullopt);
  EXPECT_EQ(run(db->file_chunks("a.md"))->size(), 3u);

  auto places = *run(db->chunk_locations(h('3')));
  std::ranges::sort(places, {}, &ChunkLocation::path);
  // An offset is the sum of the sizes before the chunk: in a.md the third one starts at 10 + 20 =
  // 30. The rows are sorted first so that the test does not depend on the order of the answer.
  EXPECT_EQ(places, (std::vector<ChunkLocation>{{"a.md", 30, 30}, {"b.md", 0, 30}}));

  // Rows made by hand read back by the rules.
  sql(db.path, "INSERT INTO files VALUES ('neg.md', -5, '" + std::string(64, 'd') + "');"
               "INSERT INTO chunks VALUES ('a/../b.md', 0, '" + std::string(64, '3') + "', -1);"
               "INSERT INTO chunks VALUES ('c.md', 0, '" + std::string(64, '3') + "', -1);");
  // A negative stored revision reads as 0 instead of wrapping round to a huge unsigned number.
  EXPECT_EQ(run(db->file_record("neg.md"))->value().rev, 0u);
  places = *run(db->chunk_locations(h('3')));
  // The three are a.md, b.md and c.md; a size of -1 does not cost c.md its place.
  EXPECT_EQ(places.size(), 3u);  // the bad path dropped
  for (const auto& p : places) EXPECT_NE(p.path, "a/../b.md");
  EXPECT_EQ(run(db->file_records())->size(), 3u);

  sql(db.path, "INSERT INTO files VALUES ('upper.md', 1, '" + std::string(64, 'A') + "');");
  EXPECT_EQ(run(db->file_record("upper.md")).error().message(), "local state: invalid hash: " + std::string(64, 'A'));
  // One unreadable hash fails the whole listing, not just its own row.
  EXPECT_FALSE(run(db->file_records()));
  sql(db.path, "DELETE FROM files WHERE path = 'upper.md'; INSERT INTO files VALUES ('a/../b.md', 1, '" + std::string(64, 'a') + "');");
  // Unlike chunk_locations, which leaves out a row with a bad path, file_records fails on it.
  EXPECT_EQ(run(db->file_records()).error().message(), "local state: dot segment");
}

TEST(SyncStateBase, ListWriterIsAllOrNothing) {
  Db db;
  sql(db.path, "CREATE TRIGGER no_c BEFORE INSERT ON kept WHEN NEW.path = 'c' BEGIN SELECT RAISE(ABORT, 'no c'); END;");
  // The trigger lets a and b through and stops at c, so the empty list below shows that the
  // earlier inserts were rolled back.
  auto r = run(db->keep_paths({"a", "b", "c", "d"}));
  EXPECT_EQ(r.error().message(), "local state: sync.db: no c");
  EXPECT_TRUE(run(db->kept_paths())->empty());
  EXPECT_TRUE(run(db->keep_paths({"b", "a", "a"})));
  EXPECT_EQ(*run(db->kept_paths()), (std::vector<std::string>{"a", "b"}));
  // Releasing a path that was not kept is no error.
  EXPECT_TRUE(run(db->release_kept({"a", "zz"})));
  EXPECT_EQ(*run(db->kept_paths()), (std::vector<std::string>{"b"}));
}

TEST(SyncStateHeld, RowsAndSummary) {
  Db db;
  auto device = *codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  // Second 1700000000 is 2023-11-14T22:13:20 UTC, so t(5) is the 22:13:25 expected in the stored
  // row.
  auto t = [](int s) { return codec::UtcTime{} + std::chrono::seconds(1700000000 + s); };
  std::vector<HeldDelete> rows = {
      {"b.md", HeldDirection::pull, 4, ChangeOrigin::device(device), t(5)},
      {"a.md", HeldDirection::pull, 3, ChangeOrigin::job("daily"), t(1)},
      {"c.md", HeldDirection::pull, 5, ChangeOrigin::device(device), t(2)},
      {"d.md", HeldDirection::pull, 5, std::nullopt, std::nullopt},
      {"e.md", HeldDirection::pull, 5, ChangeOrigin::local(), t(9)},
      {"x.md", HeldDirection::push, 18446744073709551615u, std::nullopt, std::nullopt},
  };
  EXPECT_TRUE(run(db->hold_deletes(rows)));
  EXPECT_EQ(sql(db.path, "SELECT origin, at FROM held WHERE path = 'b.md';"),
            "{\"device\":\"01ARZ3NDEKTSV4RRFFQ69G5FAV\"}|2023-11-14T22:13:25+00:00\n");
  auto pull = *run(db->held_rows(HeldDirection::pull));
  ASSERT_EQ(pull.size(), 5u);
  // Rows come back by path, not in the order they were given: a.md is first, so b.md, given first,
  // is at index 1.
  EXPECT_EQ(pull[1], rows[0]);
  EXPECT_EQ(run(db->held_rows(HeldDirection::push))->front().rev, 9223372036854775807u);

  auto summary = *run(held_summary(*db));
  ASSERT_TRUE(summary.deletes_held);
  EXPECT_EQ(summary.deletes_held->paths, std::vector<std::string>{"x.md"});
  ASSERT_TRUE(summary.incoming_deletes_held);
  const auto& by = summary.incoming_deletes_held->by;
  // Most rows first; device and local (no origin counts as local) tie and keep the order met.
  ASSERT_EQ(by.size(), 3u);
  // The group's times are its earliest and latest: c.md at t(2) and b.md at t(5), although b.md
  // was given first.
  EXPECT_EQ(by[0], (OriginGroup{ChangeOrigin::device(device), 2, t(2), t(5)}));
  // d.md has neither origin nor time. It joins e.md under local, and its missing time counts as
  // the epoch, which becomes the earliest of the group.
  EXPECT_EQ(by[1], (OriginGroup{ChangeOrigin::local(), 2, codec::UtcTime{}, t(9)}));
  EXPECT_EQ(by[2].origin, ChangeOrigin::job("daily"));

  // A held row again: one row, its values replaced (an origin by none too).
  EXPECT_TRUE(run(db->hold_deletes({{"b.md", HeldDirection::push, 1, std::nullopt, std::nullopt}})));
  EXPECT_EQ(sql(db.path, "SELECT dir, rev, origin IS NULL, at IS NULL FROM held WHERE path = 'b.md';"), "push|1|1|1\n");

  // Odd stored forms: origins that do not read are none; times in other forms are read.
  sql(db.path, "DELETE FROM held;"
               "INSERT INTO held VALUES ('o1', 'pull', -5, 'not json', '2024-01-02 10:00:00Z');"
               "INSERT INTO held VALUES ('o2', 'pull', 1, '\"device\"', 'yesterday');"
               "INSERT INTO held VALUES ('o3', 'pull', 1, '{\"local\":null}', NULL);"
               "INSERT INTO held VALUES ('o4', 'pull', 1, '{\"device\":\"01ARZ3NDEKTSV4RRFFQ69G5FA\"}', NULL);");
  pull = *run(db->held_rows(HeldDirection::pull));
  ASSERT_EQ(pull.size(), 4u);
  EXPECT_EQ(pull[0].rev, 0u);
  EXPECT_EQ(pull[0].origin, std::nullopt);
  // The stored text has a space in place of the T. Formatting gives a Z here, while hold_deletes
  // stores times with +00:00.
  EXPECT_EQ(codec::format_rfc3339(*pull[0].at), "2024-01-02T10:00:00Z");
  // This origin is valid JSON but names no device, and the row is still returned. The fourth row
  // fails on its id, which has 25 characters where a ULID has 26.
  EXPECT_EQ(pull[1].origin, std::nullopt);
  EXPECT_EQ(pull[1].at, std::nullopt);
  EXPECT_EQ(pull[2].origin, ChangeOrigin::local());
  EXPECT_EQ(pull[3].origin, std::nullopt);

  // 201 rows: 200 paths listed, all counted.
  std::vector<HeldDelete> many;
  // Counting from 1000 keeps each number at four digits, so text order is number order: the 200
  // listed paths end at m/1199 and m/1200 is only counted.
  for (int i = 0; i < 201; ++i) many.push_back({"m/" + std::to_string(1000 + i), HeldDirection::push, 1, std::nullopt, std::nullopt});
  EXPECT_TRUE(run(db->hold_deletes(many)));
  summary = *run(held_summary(*db));
  EXPECT_EQ(summary.deletes_held->count, 201u);
  EXPECT_EQ(summary.deletes_held->paths.size(), 200u);
  EXPECT_EQ(summary.deletes_held->paths.back(), "m/1199");
}

TEST(SyncStateConflicts, RecordsAndSkipped) {
  Db db;
  EXPECT_TRUE(run(db->record_conflict("a (conflict).md", "laptop")));
  auto created = sql(db.path, "SELECT created FROM conflicts;");
  EXPECT_TRUE(created.ends_with("+00:00\n")) << created;
  auto list = *run(db->list_conflicts());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].source, "laptop");
  EXPECT_LT(std::chrono::system_clock::now() - list[0].created, std::chrono::minutes(5));

  EXPECT_TRUE(run(db->mark_skipped({"b.md", "a.md", "a.md"})));
  EXPECT_EQ(*run(db->skipped_paths()), (std::vector<std::string>{"a.md", "b.md"}));

  // A note says why and which version the change named; a later one replaces it, it lasts
  // past a reopen, and goes with its row.
  EXPECT_TRUE(run(db->mark_skipped("a.md", SkipNote{"older", 4, h('a')})));
  EXPECT_TRUE(run(db->mark_skipped("a.md", SkipNote{"damaged", 5, h('b')})));
  // c.md was not skipped before, so marking it with a note must add the skipped row as well.
  EXPECT_TRUE(run(db->mark_skipped("c.md", SkipNote{"no version", 0, std::nullopt})));
  db.reopen();
  EXPECT_EQ(*run(db->skipped_paths()), (std::vector<std::string>{"a.md", "b.md", "c.md"}));
  const std::map<std::string, SkipNote> notes{{"a.md", {"damaged", 5, h('b')}}, {"c.md", {"no version", 0, std::nullopt}}};
  EXPECT_EQ(*run(db->skip_notes()), notes);
  // A stored hash that does not read leaves the reason without its version.
  sql(db.path, "UPDATE skip_notes SET hash = 'zz' WHERE path = 'a.md';");
  // Revision and hash name one version together, so losing the hash also turns revision 5 into 0.
  EXPECT_EQ(run(db->skip_notes())->at("a.md"), (SkipNote{"damaged", 0, std::nullopt}));
  EXPECT_TRUE(run(db->clear_skipped("a.md")));
  EXPECT_TRUE(run(db->clear_skipped("c.md")));
  // b.md is still skipped, but it was marked without a note and so has no entry here.
  EXPECT_TRUE(run(db->skip_notes())->empty());

  // A row whose stored path breaks the rules goes, with a warning; the rest reads.
  nimbrel::testing::LogCapture logs({{log::Level::warn, "syncclient::state"}});
  sql(db.path, "INSERT INTO skipped VALUES ('/abs.md'); INSERT INTO conflicts(path, source, created) VALUES ('x/../y', 's', 'junk');");
  EXPECT_EQ(*run(db->skipped_paths()), std::vector<std::string>{"b.md"});
  EXPECT_EQ(run(db->list_conflicts())->size(), 1u);
  // The two reads above deleted the bad rows from the file; counting before them would give 2 and
  // 2.
  EXPECT_EQ(sql(db.path, "SELECT count(*) FROM skipped; SELECT count(*) FROM conflicts;"), "1\n1\n");
  if (logs.ok()) {
    EXPECT_EQ(logs.count({"bad path removed"}), 2);
  }
}

TEST(SyncStateFile, CloseBeforeWipe) {
  Db db;
  EXPECT_TRUE(run(db->set_local_rev(3)));
  // The copy shares the handle, so closing through db has to reach it too.
  SyncState other = *db;  // a second holder of the handle
  EXPECT_TRUE(run(db->close()));
  std::filesystem::remove(db.path);
  // The late query gets an answer from a database without tables, and it must not bring the
  // removed file back at its path.
  auto after = run(other.get_meta("local_rev"));
  EXPECT_EQ(after.error().message(), "local state: sync.db: no such table: meta");
  EXPECT_FALSE(std::filesystem::exists(db.path));
}

// The log stays between opens: what a run committed is read back from it by the next run and
// by sqlite3, with nothing copied into the database at close.
TEST(SyncStateFile, TheLogIsKeptAndReadBackAfterClose) {
  Db db;
  EXPECT_TRUE(run(db->set_local_rev(41)));
  db.state.reset();
  const std::filesystem::path log = db.path.string() + "-wal";
  // By default SQLite folds the log into the database and deletes it when the last connection
  // closes. These checks come before sqlite3 runs, since its own close may do just that.
  ASSERT_TRUE(std::filesystem::exists(log));
  EXPECT_GT(std::filesystem::file_size(log), 0u);
  EXPECT_EQ(sql(db.path, "SELECT value FROM meta WHERE key = 'local_rev';"), "41\n");
  db.reopen();
  EXPECT_EQ(*run(db->get_meta("local_rev")), std::optional<std::string>("41"));
}

}  // namespace
}  // namespace nimbrel::syncclient
