#include "platform/sqlite/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/sqlite/database_files.h"
#include "platform/sqlite/tests/sqlite3_cli.h"
#include "platform/sqlite/transaction.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::sqlite {
namespace {

using namespace std::string_literals;
using nimbrel::testing::TempDir;

// Steps once and reads column 0 as INTEGER. An error from prepare, step or the typed read becomes
// the result, so a comparison with a number fails on it too.
Result<std::int64_t, Error> query_number(Connection& conn, const char* sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  return stmt->column<std::int64_t>(0);
}

using testing::sqlite3_cli;

// A new database and its WAL and shared-memory files are its owner's alone, whatever the
// umask lets through; an existing file keeps its mode.
TEST(Open, NewDatabasesAreForTheirOwnerAlone) {
  TempDir dir;
  // Under 022 a file created as 0644 stays readable by everyone, so the 0600 expected below cannot
  // be the umask's doing. The umask belongs to the whole process and is put back before the next
  // assertion can leave the test.
  const mode_t old_mask = ::umask(022);
  auto conn = Connection::open(dir / "new.db");
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_TRUE(conn->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1)"));
  // SQLite takes an empty file for an empty database, so this open succeeds and the mode is all
  // that is in question.
  std::ofstream(dir / "old.db").flush();
  std::filesystem::permissions(dir / "old.db", std::filesystem::perms(0640));
  auto old = Connection::open(dir / "old.db");
  ::umask(old_mask);
  ASSERT_TRUE(old) << old.error().message();
  // `conn` is still open here, which keeps the -wal and -shm files in place to be looked at.
  for (const char* name : {"new.db", "new.db-wal", "new.db-shm"}) {
    struct stat info {};
    ASSERT_EQ(::stat((dir / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(std::filesystem::status(dir / "old.db").permissions(), std::filesystem::perms(0640));
  EXPECT_TRUE(Connection::open(":memory:"));
}

TEST(Open, AppliesWalSynchronousAndForeignKeys) {
  TempDir dir;
  OpenOptions options;
  options.foreign_keys = true;
  auto conn = Connection::open(dir / "a.db", options);
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_EQ(conn->journal_mode(), "wal");
  EXPECT_EQ(query_number(*conn, "PRAGMA synchronous"), 2);  // FULL
  EXPECT_EQ(query_number(*conn, "PRAGMA foreign_keys"), 1);
  // No timeout was set in the options, so this is the default.
  EXPECT_EQ(query_number(*conn, "PRAGMA busy_timeout"), 5000);

  ASSERT_TRUE(conn->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
  EXPECT_TRUE(std::filesystem::exists(dir / "a.db-wal"));
  EXPECT_TRUE(std::filesystem::exists(dir / "a.db-shm"));

  // The checks above have run by now; only the look through a separate program is skipped.
  if (!nimbrel::testing::program_available("sqlite3")) GTEST_SKIP() << "sqlite3 program missing";
  // The row may still be in the WAL, so the other process has to find and read that file as well
  // as the database.
  EXPECT_EQ(sqlite3_cli(dir / "a.db", "PRAGMA journal_mode; SELECT x FROM t;"), "wal\n1\n");
}

TEST(Open, OtherSettingsAndBareConnections) {
  TempDir dir;
  OpenOptions options;
  options.synchronous = Synchronous::normal;
  options.busy_timeout = std::chrono::milliseconds(250);
  auto conn = Connection::open(dir / "b.db", options);
  ASSERT_TRUE(conn);
  // 1 is SQLite's number for NORMAL.
  EXPECT_EQ(query_number(*conn, "PRAGMA synchronous"), 1);
  EXPECT_EQ(query_number(*conn, "PRAGMA foreign_keys"), 0);
  EXPECT_EQ(query_number(*conn, "PRAGMA busy_timeout"), 250);

  auto memory = Connection::open(":memory:", bare_options());
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->journal_mode(), "memory");

  auto bare_file = Connection::open(dir / "c.db", bare_options());
  ASSERT_TRUE(bare_file);
  // "delete" is SQLite's own default for files, so bare options leave the journal mode alone.
  EXPECT_EQ(bare_file->journal_mode(), "delete");
}

TEST(Open, ReadOnlyRefusesWritesAndLeavesTheJournalMode) {
  TempDir dir;
  // The temporary connection closes at the end of this line, leaving a database in
  // rollback-journal mode for the read-only open to find.
  ASSERT_TRUE(Connection::open(dir / "r.db", bare_options())->exec("CREATE TABLE t(x)"));
  OpenOptions options;
  options.mode = OpenMode::read_only;
  auto conn = Connection::open(dir / "r.db", options);
  ASSERT_TRUE(conn) << conn.error().message();
  // The same options in a writable mode would have switched the file to WAL.
  EXPECT_EQ(conn->journal_mode(), "delete");
  auto write = conn->exec("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().primary(), SQLITE_READONLY);
  EXPECT_EQ(write.error().message(), "attempt to write a readonly database");
}

TEST(Open, FailuresAreValues) {
  TempDir dir;
  {
    std::ofstream(dir / "notes.txt") << "these are plain notes, not a database\n";
    // SQLite itself opens files lazily and would notice the wrong header only at the first access,
    // so this failure shows that open already reads the file.
    auto conn = Connection::open(dir / "notes.txt");
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().code, SQLITE_NOTADB);
    EXPECT_TRUE(conn.error().is_corrupt());
    EXPECT_EQ(conn.error().message(), "file is not a database");
  }
  {
    OpenOptions options;
    options.mode = OpenMode::read_write;  // no create
    auto conn = Connection::open(dir / "missing.db", options);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().primary(), SQLITE_CANTOPEN);
    EXPECT_EQ(conn.error().message(), "unable to open database file");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
  }
  {
    // The default mode creates a missing file, but not the folders above it.
    auto conn = Connection::open(dir / "no" / "such" / "folder.db");
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().primary(), SQLITE_CANTOPEN);
  }
}

TEST(Open, FileNamesAreNotUrisUnlessAsked) {
  TempDir dir;
  auto old_cwd = std::filesystem::current_path();
  // The relative name is resolved against the working directory, which is shared by the whole
  // process; it is restored before the first assertion so that a failure cannot leave it changed.
  std::filesystem::current_path(dir.path());
  // Read as a URI this would be an in-memory database.
  auto plain = Connection::open("file:x.db?mode=memory");
  std::filesystem::current_path(old_cwd);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_TRUE(std::filesystem::exists(dir / "file:x.db?mode=memory"));

  OpenOptions options;
  options.uri = true;
  // Now the prefix and the query are parsed away: the file is y.db, and mode=rwc allows reading,
  // writing and creating.
  auto uri = Connection::open("file:" + (dir / "y.db").string() + "?mode=rwc", options);
  ASSERT_TRUE(uri) << uri.error().message();
  EXPECT_TRUE(std::filesystem::exists(dir / "y.db"));
}

TEST(Exec, RunsScriptsAndStopsAtTheFirstError) {
  auto conn = Connection::open(":memory:", bare_options());
  ASSERT_TRUE(conn);
  // The script starts with a blank line and a comment and has a SELECT in the middle, so exec must
  // get past text without a statement and past rows nobody reads.
  ASSERT_TRUE(conn->exec("\n-- schema\nCREATE TABLE a(x);\nSELECT 1;\nINSERT INTO a VALUES (1);\n"));
  // Each statement commits by itself. The insert of 2 stays, the second statement fails, and 3 is
  // not reached: the count is 2 and the maximum 2, where running on would give 3 and 3.
  auto failed = conn->exec("INSERT INTO a VALUES (2); INSERT INTO nope VALUES (1); INSERT INTO a VALUES (3);");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, SQLITE_ERROR);
  EXPECT_EQ(failed.error().message(), "no such table: nope");
  EXPECT_EQ(query_number(*conn, "SELECT count(*) FROM a"), 2);  // 1, and 2 before the failure
  EXPECT_EQ(query_number(*conn, "SELECT max(x) FROM a"), 2);
}

// One insert that breaks a single constraint, with the extended code and the text expected for it.
// `name` becomes the last part of the test's name.
struct ConstraintCase {
  const char* name;
  const char* insert;
  int code;
  const char* message;
};

class Constraint : public ::testing::TestWithParam<ConstraintCase> {};

TEST_P(Constraint, GivesSqlitesCodeAndText) {
  const ConstraintCase& c = GetParam();
  OpenOptions options = bare_options();
  // SQLite enforces foreign keys per connection; without this the foreign_key insert would
  // succeed.
  options.foreign_keys = true;
  auto conn = Connection::open(":memory:", options);
  ASSERT_TRUE(conn);
  // The seeded row takes x = 1 and k = 'a', and p stays empty, so a non-null reference to it has
  // no parent.
  ASSERT_TRUE(conn->exec(
      "CREATE TABLE p(id INTEGER PRIMARY KEY);"
      "CREATE TABLE t(x UNIQUE, y NOT NULL DEFAULT 0, z CHECK (z >= 0), p REFERENCES p(id), k TEXT,"
      "  PRIMARY KEY (k));"
      "INSERT INTO t(x, k) VALUES (1, 'a');"));
  auto stmt = conn->prepare(c.insert);
  ASSERT_TRUE(stmt);
  // The inserts are valid SQL, so prepare succeeds and the constraint is met only when the
  // statement runs.
  auto result = stmt->execute();
  ASSERT_FALSE(result);
  // An extended code holds the primary one in its low byte: SQLITE_CONSTRAINT_UNIQUE is 2067, or 8
  // * 256 + 19, and 19 is SQLITE_CONSTRAINT.
  EXPECT_EQ(result.error().extended(), c.code);
  EXPECT_EQ(result.error().primary(), SQLITE_CONSTRAINT);
  EXPECT_TRUE(result.error().is_constraint());
  EXPECT_FALSE(result.error().is_busy());
  EXPECT_EQ(result.error().message(), c.message);
}

// SQLite words a repeated primary key as a UNIQUE failure too, so only the extended code separates
// the first two cases. Its foreign key message names no column.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Constraint,
    ::testing::Values(
        ConstraintCase{"unique", "INSERT INTO t(x, k) VALUES (1, 'b')", SQLITE_CONSTRAINT_UNIQUE,
                       "UNIQUE constraint failed: t.x"},
        ConstraintCase{"primary_key", "INSERT INTO t(x, k) VALUES (2, 'a')", SQLITE_CONSTRAINT_PRIMARYKEY,
                       "UNIQUE constraint failed: t.k"},
        ConstraintCase{"not_null", "INSERT INTO t(x, y, k) VALUES (2, NULL, 'b')", SQLITE_CONSTRAINT_NOTNULL,
                       "NOT NULL constraint failed: t.y"},
        ConstraintCase{"check", "INSERT INTO t(x, z, k) VALUES (2, -1, 'b')", SQLITE_CONSTRAINT_CHECK,
                       "CHECK constraint failed: z >= 0"},
        ConstraintCase{"foreign_key", "INSERT INTO t(x, p, k) VALUES (2, 9, 'b')",
                       SQLITE_CONSTRAINT_FOREIGNKEY, "FOREIGN KEY constraint failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Busy, SecondWriterGetsTheBusyErrorAfterItsTimeout) {
  TempDir dir;
  auto holder = Connection::open(dir / "shared.db");
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->exec("CREATE TABLE t(x)"));

  OpenOptions short_wait;
  // Long enough to go through the wait, short enough to keep the test quick.
  short_wait.busy_timeout = std::chrono::milliseconds(20);
  auto waiter = Connection::open(dir / "shared.db", short_wait);
  ASSERT_TRUE(waiter) << waiter.error().message();

  // An immediate transaction takes the write lock at BEGIN, before anything is written.
  auto lock = Transaction::begin(*holder, TransactionKind::immediate);
  ASSERT_TRUE(lock);
  ASSERT_TRUE(holder->exec("INSERT INTO t VALUES (1)"));

  auto insert = waiter->exec("INSERT INTO t VALUES (2)");
  ASSERT_FALSE(insert);
  EXPECT_EQ(insert.error().primary(), SQLITE_BUSY);
  EXPECT_TRUE(insert.error().is_busy());
  EXPECT_EQ(insert.error().message(), "database is locked");

  // BEGIN IMMEDIATE needs the same lock, so the begin itself fails, not a later write.
  auto begin = Transaction::begin(*waiter, TransactionKind::immediate);
  ASSERT_FALSE(begin);
  EXPECT_TRUE(begin.error().is_busy());

  // WAL: the reader is not blocked and sees the last commit.
  EXPECT_EQ(query_number(*waiter, "SELECT count(*) FROM t"), 0);

  ASSERT_TRUE(lock->commit());
  EXPECT_TRUE(waiter->exec("INSERT INTO t VALUES (2)"));
  // The holder's row and the waiter's second try; the refused insert left nothing behind.
  EXPECT_EQ(query_number(*waiter, "SELECT count(*) FROM t"), 2);
}

TEST(Close, ExplicitCloseReportsLiveStatements) {
  auto conn = Connection::open(":memory:", bare_options());
  ASSERT_TRUE(conn);
  auto live = conn->prepare("SELECT 1");
  ASSERT_TRUE(live);
  auto closed = conn->close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().primary(), SQLITE_BUSY);
  // The handle is given up even though close reported an error.
  EXPECT_EQ(conn->native_handle(), nullptr);
  // `live` still finalizes cleanly at the end and lets the connection go.

  auto other = Connection::open(":memory:", bare_options());
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->prepare_cached("SELECT 1"));  // back in the cache: no obstacle
  // A cached statement is still a prepared one to SQLite, so close has to finalize the cache first
  // to succeed.
  EXPECT_TRUE(other->close());
  EXPECT_TRUE(other->close());  // already closed
}

TEST(RemoveDatabaseFiles, RemovesTheDatabaseAndItsCompanions) {
  TempDir dir;
  // What a crash leaves behind: the database with its WAL files (and a stale journal).
  auto source = Connection::open(dir / "live.db");
  ASSERT_TRUE(source);
  ASSERT_TRUE(source->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
  // Copied while `source` is open, since closing it would fold the WAL into the database and
  // delete both companions.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::copy_file(dir / ("live.db"s + suffix), dir / ("gone.db"s + suffix));
  }
  std::ofstream(dir / "gone.db-journal") << "stale";
  // Shares the prefix "gone.db", so it would vanish if removal went by prefix and not by exact
  // names.
  std::ofstream(dir / "gone.dbx") << "a neighbour";

  auto db = dir / "gone.db";
  ASSERT_TRUE(remove_database_files(db));
  for (const char* name : {"gone.db", "gone.db-wal", "gone.db-shm", "gone.db-journal"}) {
    EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "gone.dbx"));
  EXPECT_TRUE(remove_database_files(db));  // nothing left: fine

  // A directory with something in it cannot be removed as a file or as an empty folder, which
  // gives a failure that does not depend on the user's permissions.
  std::filesystem::create_directories(dir / "busy.db" / "inside");
  auto refused = remove_database_files(dir / "busy.db");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::directory_not_empty);
}

}  // namespace
}  // namespace nimbrel::sqlite
