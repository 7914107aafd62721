#include "platform/sqlite/kept_wal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/sqlite/tests/sqlite3_cli.h"
#include "testing/temp_dir.h"

namespace nimbrel::sqlite {
namespace {

using nimbrel::testing::TempDir;

using testing::sqlite3_cli;

Connection kept(const std::filesystem::path& file, int frames) {
  auto conn = Connection::open(file);
  EXPECT_TRUE(conn) << conn.error().message();
  EXPECT_TRUE(keep_wal_between_opens(*conn, frames));
  return std::move(*conn);
}

std::uintmax_t wal_size(const std::filesystem::path& file) {
  std::error_code missing;
  const auto size = std::filesystem::file_size(file.string() + "-wal", missing);
  return missing ? 0 : size;
}

// Closed or killed, the commits stay in the log beside the file, where every reader finds them.
TEST(KeptWal, CommitsStayInTheLogThroughACloseAndAKill) {
  TempDir dir;
  const auto file = dir / "a.db";
  {
    Connection conn = kept(file, 1000);
    ASSERT_TRUE(conn.exec("CREATE TABLE t(x); INSERT INTO t VALUES (1)"));
  }
  EXPECT_GT(wal_size(file), 0u);
  EXPECT_EQ(sqlite3_cli(file, "SELECT x FROM t"), "1\n");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Connection conn = kept(file, 1000);
    const bool done = static_cast<bool>(conn.exec("INSERT INTO t VALUES (2)"));
    ::_exit(done ? 0 : 1);  // no close, as after kill -9
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(sqlite3_cli(file, "PRAGMA integrity_check; SELECT x FROM t ORDER BY x"), "ok\n1\n2\n");
}

// The commit that takes the log to its length copies it into the file and empties it, so that
// an open never reads back more than that.
TEST(KeptWal, TheCommitThatReachesTheLengthEmptiesTheLog) {
  TempDir dir;
  const auto file = dir / "a.db";
  Connection conn = kept(file, 8);
  ASSERT_TRUE(conn.exec("CREATE TABLE t(x)"));
  std::uintmax_t longest = 0;
  bool emptied = false;
  for (int i = 0; i < 40 && !emptied; ++i) {
    ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (randomblob(3000))"));
    const auto size = wal_size(file);
    emptied = size == 0;
    longest = std::max(longest, size);
  }
  EXPECT_TRUE(emptied);
  EXPECT_LT(longest, 8u * 4120u);
  EXPECT_EQ(sqlite3_cli(file, "PRAGMA integrity_check"), "ok\n");
}

}  // namespace
}  // namespace nimbrel::sqlite
