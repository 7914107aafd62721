/*
 * Checks that work in a transaction is kept only after a successful commit, both with Transaction
 * objects and through in_transaction. The fixture opens a fresh in-memory database with one table
 * for each test; insert supplies the work and, given a repeated key, the failure. Tests then
 * compare rows() with the connection's own in_transaction(), so that both the data and SQLite's
 * state are covered.
 */
#include "platform/sqlite/transaction.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "platform/sqlite/connection.h"

namespace nimbrel::sqlite {
namespace {

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenOptions options = bare_options();
    // The failed-commit test depends on this, as SQLite ignores foreign keys on a connection where
    // enforcement is off.
    options.foreign_keys = true;
    auto opened = Connection::open(":memory:", options);
    ASSERT_TRUE(opened);
    conn = std::move(*opened);
    ASSERT_TRUE(conn->exec("CREATE TABLE t(x INTEGER PRIMARY KEY)"));
  }

  // Repeating a value breaks the primary key, and the error is handed back, not asserted, so that
  // tests can use it as their failure.
  Result<void, Error> insert(std::int64_t x) {
    auto stmt = conn->prepare_cached("INSERT INTO t(x) VALUES (?1)");
    if (!stmt) return fail(stmt.error());
    if (auto ok = stmt->bind(1, x); !ok) return ok;
    return stmt->execute();
  }

  // Counts what this connection sees, uncommitted rows included, so 0 after a rollback means that
  // the rows were really undone.
  std::int64_t rows() {
    auto stmt = conn->prepare_cached("SELECT count(*) FROM t");
    EXPECT_EQ(stmt->step(), true);
    return *stmt->column<std::int64_t>(0);
  }

  // Empty until SetUp fills it; test bodies dereference it unchecked because a fatal failure in
  // SetUp keeps them from running.
  std::optional<Connection> conn;
};

TEST_F(TransactionTest, CommitKeepsTheWork) {
  auto tx = Transaction::begin(*conn);
  ASSERT_TRUE(tx);
  EXPECT_TRUE(conn->in_transaction());
  ASSERT_TRUE(insert(1));
  ASSERT_TRUE(tx->commit());
  EXPECT_FALSE(tx->active());
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(tx->commit().error().code, SQLITE_MISUSE);  // once only
}

TEST_F(TransactionTest, LeavingWithoutCommitRollsBack) {
  auto early_exit = [&]() -> Result<void, Error> {
    auto tx = Transaction::begin(*conn, TransactionKind::immediate);
    if (!tx) return fail(tx.error());
    if (auto ok = insert(1); !ok) return ok;
    if (auto ok = insert(1); !ok) return ok;  // duplicate key: leaves here
    return tx->commit();
  };
  auto result = early_exit();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().extended(), SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(rows(), 0);

  {
    auto tx = Transaction::begin(*conn);
    ASSERT_TRUE(insert(2));
    auto moved = std::move(*tx);  // ownership moves; one rollback, at the end of the scope
    // The moved-from object has given up the handle, yet the transaction itself stays open under
    // its new owner.
    EXPECT_FALSE(tx->active());
    EXPECT_TRUE(conn->in_transaction());
  }
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(rows(), 0);
}

TEST_F(TransactionTest, FailedCommitRollsBack) {
  // A deferred foreign key is checked only at COMMIT, which then fails with
  // the transaction still open.
  ASSERT_TRUE(conn->exec(
      "CREATE TABLE child(p REFERENCES t(x) DEFERRABLE INITIALLY DEFERRED)"));
  auto tx = Transaction::begin(*conn);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(insert(1));
  // No row of t has the key 99, but the deferred check lets the insert pass, so the error first
  // appears at commit.
  ASSERT_TRUE(conn->exec("INSERT INTO child VALUES (99)"));
  auto committed = tx->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().extended(), SQLITE_CONSTRAINT_FOREIGNKEY);
  EXPECT_EQ(committed.error().message(), "FOREIGN KEY constraint failed");
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(rows(), 0);
}

TEST_F(TransactionTest, BeginInsideATransactionFails) {
  auto outer = Transaction::begin(*conn);
  ASSERT_TRUE(outer);
  // The failed begin yields an error and no Transaction, so nothing is there to roll back the
  // outer one.
  auto inner = Transaction::begin(*conn);
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().code, SQLITE_ERROR);
  EXPECT_EQ(inner.error().message(), "cannot start a transaction within a transaction");
  EXPECT_TRUE(conn->in_transaction());  // the outer one is untouched
}

TEST_F(TransactionTest, InTransactionCommitsOrRollsBack) {
  auto ok = in_transaction(*conn, TransactionKind::deferred, [&]() -> Result<int, Error> {
    if (auto r = insert(1); !r) return fail(r.error());
    return 7;
  });
  EXPECT_EQ(ok, 7);
  EXPECT_EQ(rows(), 1);

  auto failed = in_transaction(*conn, TransactionKind::deferred, [&]() -> Result<void, Error> {
    if (auto r = insert(2); !r) return r;
    // Row 1 is left from the first call; had the insert of 2 survived, the count below would be 2.
    return insert(1);  // duplicate: the whole body is undone
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is_constraint());
  EXPECT_EQ(rows(), 1);
  EXPECT_FALSE(conn->in_transaction());
}

TEST_F(TransactionTest, InTransactionWithTheCallersErrorType) {
  struct StoreFailure {
    std::string text;
  };
  auto map = [](Error e) { return StoreFailure{"db: " + e.message()}; };

  auto refused = in_transaction(*conn, TransactionKind::immediate, [&]() -> Result<void, StoreFailure> {
        if (auto r = insert(5); !r) return fail(map(r.error()));
        // The body's own error is returned as it is: the text below has no "db: " in front, so map
        // was not applied to it.
        return fail(StoreFailure{"path refused"});
      }, map);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "path refused");
  EXPECT_EQ(rows(), 0);

  // A failure to begin comes through the mapping.
  auto outer = Transaction::begin(*conn);
  auto nested = in_transaction(*conn, TransactionKind::deferred,
                               [&]() -> Result<void, StoreFailure> { return {}; }, map);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().text, "db: cannot start a transaction within a transaction");
}

}  // namespace
}  // namespace nimbrel::sqlite
