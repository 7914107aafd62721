// Verification marks of account lists: reading the newest per person across accounts and
// merging received marks where they are newer.
#include <gtest/gtest.h>

#include "libs/e2e/verification_marks.h"
#include "platform/sqlite/statement.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nimbrel::e2e {
namespace {

const std::string server_a = "https://a.example", server_b = "https://b.example";

class E2eVerificationMarks : public ::testing::Test {
 protected:
  nimbrel::testing::TempDir dir;
  std::filesystem::path db = dir.path() / "local.db";

  void exec(const std::string& sql) {
    auto conn = open_e2e_store(db);
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(conn->exec(sql).has_value()) << sql;
  }
  void put(const std::string& account, const VerifiedMark& m) {
    exec("INSERT OR REPLACE INTO e2e_verified VALUES ('" + account + "', '" + m.user + "', '" +
         m.identity_pub + "', " + (m.verified ? "1" : "0") + ", '" + m.at + "')");
  }
  std::vector<VerifiedMark> stored(const std::string& account) {
    return read_verified_marks(db, {account});
  }
};

TEST_F(E2eVerificationMarks, MergeKeepsTheNewer) {
  put(server_a, {"alice@s", "k1", true, "2026-01-02T00:00:00.000Z"});
  put(server_a, {"bob@s", "k1", true, "2026-01-02T00:00:00.000Z"});
  merge_verified_marks(db, {server_a, server_b + "/"},
                       {{"alice@s", "k2", false, "2026-01-02T00:00:00.000Z"},  // same time
                        {"bob@s", "k2", false, "2026-01-03T00:00:00.000Z"},    // withdrawn later
                        {"carol@s", "k3", true, "2026-01-01T00:00:00.000Z"}}); // new
  EXPECT_EQ(stored(server_a),
            (std::vector<VerifiedMark>{{"alice@s", "k1", true, "2026-01-02T00:00:00.000Z"},
                                       {"bob@s", "k2", false, "2026-01-03T00:00:00.000Z"},
                                       {"carol@s", "k3", true, "2026-01-01T00:00:00.000Z"}}));
  EXPECT_EQ(stored(server_b).size(), 3u);  // under the key without the slash

  nimbrel::testing::TempDir untouched;
  merge_verified_marks(untouched.path() / "local.db", {server_a}, {});
  EXPECT_FALSE(std::filesystem::exists(untouched.path() / "local.db"));
}

TEST_F(E2eVerificationMarks, ReadTakesTheNewestPerNeighbour) {
  EXPECT_TRUE(read_verified_marks(db, {}).empty());
  put(server_a, {"alice@s", "k1", true, "2026-01-05T00:00:00.000Z"});
  put(server_b, {"alice@s", "k1", true, "2026-01-05T00:00:00.000Z"});  // identical: one stays
  put(server_a, {"bob@s", "k1", true, "2026-01-04T00:00:00.000Z"});
  put(server_b, {"bob@s", "k2", false, "2026-01-02T00:00:00.000Z"});   // carol sorts between
  put(server_a, {"carol@s", "k1", true, "2026-01-03T00:00:00.000Z"});
  const auto marks = read_verified_marks(db, {server_a, server_b, server_a + "/"});
  std::vector<std::string> seen;
  for (const auto& m : marks) seen.push_back(m.user + " " + m.at.substr(8, 2));
  EXPECT_EQ(seen, (std::vector<std::string>{"alice@s 05", "bob@s 04", "bob@s 02", "carol@s 03"}));
}

TEST_F(E2eVerificationMarks, ReadKeepsTheNewest200ByUser) {
  std::string sql = "BEGIN;";
  for (int i = 0; i < 250; ++i) {
    char at[48];
    std::snprintf(at, sizeof at, "2026-01-01T00:%02d:%02d.000Z", i / 60, i % 60);
    sql += "INSERT INTO e2e_verified VALUES ('" + server_a + "', 'u" + std::to_string(1000 - i) +
           "@s', 'k', 1, '" + at + "');";
  }
  exec(sql + "COMMIT;");
  const auto marks = stored(server_a);
  ASSERT_EQ(marks.size(), 200u);
  EXPECT_EQ(marks.front().user, "u751@s");  // the 50 oldest (u951..u1000) are gone
  EXPECT_EQ(marks.back().user, "u950@s");
  EXPECT_TRUE(std::is_sorted(marks.begin(), marks.end(),
                             [](const auto& x, const auto& y) { return x.user < y.user; }));
}

TEST_F(E2eVerificationMarks, AFailingAccountLeavesTheOthers) {
  {
    // The process logger is set up once; this asks for the debug events when it is first.
    nimbrel::testing::ScopedEnv setting("NIMBREL_LOG", "info,nimbrel_lib::mls=debug");
    log::init_logging();
  }
  nimbrel::testing::LogCapture log({{log::Level::debug, "nimbrel_lib::mls"}});
  put(server_b, {"bob@s", "k", true, "2026-01-01T00:00:00.000Z"});
  // A row that does not read (verified as text; at as a blob) fails that account only.
  exec("INSERT INTO e2e_verified VALUES ('" + server_a + "', 'x@s', 'k', 'yes', X'00')");
  const auto marks = read_verified_marks(db, {server_a + "/", server_b});
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].user, "bob@s");
  merge_verified_marks(db, {server_a + "/", server_b}, {{"x@s", "k2", true, "2027-01-01T00:00:00.000Z"}});
  EXPECT_EQ(stored(server_b).size(), 2u);
  EXPECT_TRUE(log.ok());
  if (log.ok()) {
    EXPECT_EQ(log.count({"verified marks not read", server_a + "/", "storage:"}), 1);
    EXPECT_EQ(log.count({"verified marks not merged", server_a + "/"}), 1);
  }
}

}  // namespace
}  // namespace nimbrel::e2e
