/*
 * Runs BEGIN, COMMIT and ROLLBACK on the raw SQLite handle, where a null db_ marks a Transaction
 * that owns nothing. Both commit and rollback clear db_ before running SQL, so the first of them
 * ends ownership and the destructor's rollback then does nothing.
 */
#include "platform/sqlite/transaction.h"

#include <sqlite3.h>

namespace nimbrel::sqlite {

namespace {

Result<void, Error> run(sqlite3* db, const char* sql) {
  if (int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) {
    return fail(error_from_db(db, rc));
  }
  return {};
}

}  // namespace

Result<Transaction, Error> Transaction::begin(Connection& conn, TransactionKind kind) {
  sqlite3* db = conn.native_handle();
  const char* sql = kind == TransactionKind::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
  if (auto ok = run(db, sql); !ok) return fail(std::move(ok.error()));
  return Transaction(db);
}

Transaction& Transaction::operator=(Transaction&& other) noexcept {
  if (this != &other) {
    // Ends this object's own transaction first, since its handle is overwritten next.
    rollback();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Result<void, Error> Transaction::commit() {
  if (db_ == nullptr) return fail(Error{SQLITE_MISUSE, "no transaction to commit"});
  sqlite3* db = std::exchange(db_, nullptr);
  auto ok = run(db, "COMMIT");
  // Autocommit is 0 only while a transaction is open.
  if (!ok && sqlite3_get_autocommit(db) == 0) run(db, "ROLLBACK");
  return ok;
}

void Transaction::rollback() noexcept {
  if (db_ == nullptr) return;
  sqlite3* db = std::exchange(db_, nullptr);
  if (sqlite3_get_autocommit(db) == 0) run(db, "ROLLBACK");
}

}  // namespace nimbrel::sqlite
