#pragma once
// Transactions that end in COMMIT only when asked, and in ROLLBACK otherwise.
#include <concepts>
#include <functional>
#include <type_traits>
#include <utility>

#include "platform/base/result.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/error.h"

struct sqlite3;

namespace nimbrel::sqlite {

enum class TransactionKind { deferred, immediate };

// Holds the connection's handle, not the Connection object, so moving the
// Connection is harmless; the connection must stay open while this lives.
class Transaction {
 public:
  // "BEGIN DEFERRED" or "BEGIN IMMEDIATE".
  static Result<Transaction, Error> begin(Connection& conn,
                                          TransactionKind kind = TransactionKind::deferred);

  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&& other) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Rolls back when neither commit nor rollback ran.
  ~Transaction() { rollback(); }

  // "COMMIT". When it fails and the connection is still inside the
  // transaction, "ROLLBACK" runs (its own failure ignored) and the commit's
  // error is returned: the work is kept whole or not at all.
  Result<void, Error> commit();
  // "ROLLBACK" when the connection is still inside the transaction; failures
  // are ignored (SQLite may already have rolled back on its own).
  void rollback() noexcept;
  bool active() const { return db_ != nullptr; }

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// Runs `body()` (returning Result<T, E>) inside a transaction: commits when it
// succeeds, rolls back when it fails. Failures to begin or commit become E
// through `map_error(Error)`.
template <class F, class M>
auto in_transaction(Connection& conn, TransactionKind kind, F&& body, M&& map_error)
    -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  auto tx = Transaction::begin(conn, kind);
  if (!tx) return R(std::unexpect, std::invoke(map_error, std::move(tx.error())));
  R result = std::invoke(std::forward<F>(body));
  if (!result) {
    tx->rollback();
    return result;
  }
  if (auto ok = tx->commit(); !ok) {
    return R(std::unexpect, std::invoke(map_error, std::move(ok.error())));
  }
  return result;
}

// The same, for a body whose error type can be made from an Error (Error itself included).
template <class F>
auto in_transaction(Connection& conn, TransactionKind kind, F&& body) -> std::invoke_result_t<F> {
  using E = typename std::invoke_result_t<F>::error_type;
  static_assert(std::constructible_from<E, Error>, "pass a map_error for this error type");
  return in_transaction(conn, kind, std::forward<F>(body), [](Error e) { return E(std::move(e)); });
}

}  // namespace nimbrel::sqlite
