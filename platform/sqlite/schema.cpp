/*
 * Compares the level stored in the file with the wanted one, first by a plain read, so that an
 * up-to-date file needs no write lock here, then again inside the transaction that builds the
 * schema and stores the level.
 */
#include "platform/sqlite/schema.h"

#include <string>

#include "platform/sqlite/transaction.h"

namespace nimbrel::sqlite {

Result<std::int64_t, Error> user_version(Connection& conn) {
  auto statement = conn.prepare("PRAGMA user_version");
  if (!statement) return fail(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::int64_t{0};
  return statement->column_int64(0);
}

Result<bool, Error> ensure_schema(Connection& conn, std::int64_t level, const std::function<Result<void, Error>()>& make) {
  auto found = user_version(conn);
  if (!found) return fail(std::move(found.error()));
  // A higher level passes too: a file at 5 is left alone when 3 is wanted.
  if (*found >= level) return false;
  return in_transaction(conn, TransactionKind::immediate, [&]() -> Result<bool, Error> {
    auto again = user_version(conn);
    if (!again) return fail(std::move(again.error()));
    if (*again >= level) return false;
    if (auto made = make(); !made) return fail(std::move(made.error()));
    if (auto set = conn.exec("PRAGMA user_version = " + std::to_string(level)); !set) return fail(std::move(set.error()));
    return true;
  });
}

}  // namespace nimbrel::sqlite
