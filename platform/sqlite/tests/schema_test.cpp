/*
 * Drives ensure_schema against database files in a temporary folder, giving it a target level and
 * a script and then checking the returned flag, the level that user_version reads back, and the
 * tables and rows left behind. Connections are closed and reopened between some calls, so the
 * level has to come from the file and not from memory. Maker wraps the script and counts its runs,
 * which tells a skipped script from one that ran and changed nothing.
 */
#include "platform/sqlite/schema.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.h"

namespace nimbrel::sqlite {
namespace {

using nimbrel::testing::TempDir;

// IF NOT EXISTS lets the script run over a file that already holds some of these objects; a plain
// CREATE would fail when the level is raised.
constexpr const char* script =
    "CREATE TABLE IF NOT EXISTS notes(id INTEGER PRIMARY KEY, body TEXT);"
    "CREATE INDEX IF NOT EXISTS notes_body ON notes(body);";

std::int64_t count(Connection& conn, const char* sql) {
  auto statement = conn.prepare(sql);
  EXPECT_TRUE(statement);
  EXPECT_EQ(statement->step(), true);
  return *statement->column_int64(0);
}

// The script, counting its runs.
struct Maker {
  Connection* conn;
  int runs = 0;
  Result<void, Error> operator()() {
    ++runs;
    return conn->exec(script);
  }
};

TEST(EnsureSchema, MakesANewFileOnceAndTheLevelSparesLaterOpens) {
  TempDir dir;
  {
    auto conn = Connection::open(dir / "a.db");
    ASSERT_TRUE(conn);
    Maker maker{&*conn};
    EXPECT_EQ(ensure_schema(*conn, 3, std::ref(maker)), true);
    EXPECT_EQ(user_version(*conn), 3);
    ASSERT_TRUE(conn->exec("INSERT INTO notes(body) VALUES ('kept')"));
  }
  // Later opens, at the level or above it (a newer program's file), run nothing.
  for (std::int64_t level : {3, 2}) {
    auto conn = Connection::open(dir / "a.db");
    ASSERT_TRUE(conn);
    Maker maker{&*conn};
    // With level 2 the stored 3 is higher, so the call returns false and must not lower it.
    EXPECT_EQ(ensure_schema(*conn, level, std::ref(maker)), false);
    EXPECT_EQ(maker.runs, 0);
    EXPECT_EQ(user_version(*conn), 3);
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM notes"), 1);
  }
  // A higher level runs the script over the objects already there.
  auto conn = Connection::open(dir / "a.db");
  ASSERT_TRUE(conn);
  Maker maker{&*conn};
  EXPECT_EQ(ensure_schema(*conn, 4, std::ref(maker)), true);
  EXPECT_EQ(user_version(*conn), 4);
  EXPECT_EQ(count(*conn, "SELECT count(*) FROM notes"), 1);
}

TEST(EnsureSchema, AFileFromBeforeTheLevelRunsTheScriptOnceAndKeepsItsRows) {
  TempDir dir;
  {
    auto conn = Connection::open(dir / "old.db");
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes(body) VALUES ('a')"));
  }
  auto conn = Connection::open(dir / "old.db");
  ASSERT_TRUE(conn);
  // SQLite reports 0 for a file whose user_version was never set, which is below level 1, so the
  // script runs and adds the index that this file lacks.
  ASSERT_EQ(user_version(*conn), 0);
  Maker maker{&*conn};
  EXPECT_EQ(ensure_schema(*conn, 1, std::ref(maker)), true);
  EXPECT_EQ(ensure_schema(*conn, 1, std::ref(maker)), false);
  EXPECT_EQ(maker.runs, 1);
  EXPECT_EQ(user_version(*conn), 1);
  EXPECT_EQ(count(*conn, "SELECT count(*) FROM notes"), 1);
  EXPECT_EQ(count(*conn, "SELECT count(*) FROM sqlite_master WHERE name = 'notes_body'"), 1);
}

TEST(EnsureSchema, AFailedScriptLeavesNeitherItsObjectsNorTheLevel) {
  TempDir dir;
  auto conn = Connection::open(dir / "a.db");
  ASSERT_TRUE(conn);
  // The first statement is complete and the second is cut off, so the empty sqlite_master below
  // shows that a table created before the error is undone too.
  auto failing = [&]() -> Result<void, Error> { return conn->exec("CREATE TABLE half(x); CREATE TABLE broken("); };
  EXPECT_FALSE(ensure_schema(*conn, 1, failing));
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(user_version(*conn), 0);
  EXPECT_EQ(count(*conn, "SELECT count(*) FROM sqlite_master"), 0);
  // The next open tries again.
  Maker maker{&*conn};
  EXPECT_EQ(ensure_schema(*conn, 1, std::ref(maker)), true);
  EXPECT_EQ(user_version(*conn), 1);
}

}  // namespace
}  // namespace nimbrel::sqlite
