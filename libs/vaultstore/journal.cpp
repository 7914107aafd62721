/*
 * Writes a batch of pending changes to the journal and keeps the `files` table in step.
 * record_journal_batch prepares the origins, finds the highest revision inside a transaction, and
 * passes the changes in order to record_one, which does the journal row first and the `files` row
 * after it. An error at any step is returned out of the transaction body, and
 * sqlite::in_transaction hands it back to become a store error.
 */
#include "libs/vaultstore/journal.h"

#include <algorithm>
#include <array>
#include <vector>

#include "libs/vaultstore/index_columns.h"
#include "libs/vaultstore/io_error.h"
#include "platform/sqlite/transaction.h"

namespace nimbrel::vaultstore {
namespace {

// The order must match the values of ChangeOp: change_op_text indexes with the enumerator, and
// change_op_from_text casts the position back.
constexpr std::array<std::string_view, 3> op_texts{"put", "delete", "rename"};

constexpr std::string_view insert_journal =
    "INSERT INTO journal(rev, op, path, from_path, hash, size, at, origin)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr std::string_view delete_file = "DELETE FROM files WHERE path = ?1";
constexpr std::string_view upsert_file =
    "INSERT INTO files(path, size, mod_time, hash, rev)"
    " VALUES (?1, ?2, ?3, ?4, ?5)"
    " ON CONFLICT(path) DO UPDATE SET size = excluded.size,"
    " mod_time = excluded.mod_time, hash = excluded.hash,"
    " rev = excluded.rev";

// floor rounds down before the epoch as well: one nanosecond before 1970 gives -1, where a plain
// cast would give 0.
std::int64_t millis_of(ModTime time) {
  return std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
}

// Binds the values to ?1, ?2 and so on in the order given, so the arguments must follow the
// numbering in the SQL text. After a failed bind the remaining values are skipped and the
// statement is not executed.
Result<void, sqlite::Error> run(sqlite::Connection& db, std::string_view sql, const auto&... values) {
  auto statement = db.prepare_cached(sql);
  if (!statement) return fail(statement.error());
  // One by one: bind_all's fold warns when given a single value.
  Result<void, sqlite::Error> bound;
  // Raised before each use, because SQLite numbers its parameters from 1.
  int index = 0;
  auto bind_one = [&](const auto& value) {
    if (bound) bound = statement->bind(++index, value);
  };
  (bind_one(values), ...);
  if (!bound) return bound;
  return statement->execute();
}

Result<void, sqlite::Error> record_one(sqlite::Connection& db, const PendingChange& change,
                                       std::int64_t rev, std::int64_t at,
                                       const std::string& origin) {
  // Both are views into `change`, which outlives the statement run below.
  const std::optional<std::string_view> from = change.from_path;
  const std::optional<std::string_view> hash =
      change.hash ? std::optional<std::string_view>(change.hash->as_str()) : std::nullopt;
  if (auto ok = run(db, insert_journal, rev, change_op_text(change.op), change.path, from, hash,
                    capped(change.size), at, origin);
      !ok) {
    return ok;
  }
  if (change.op == ChangeOp::remove) return run(db, delete_file, change.path);
  // The old row must go before the upsert: with from_path equal to path, the other order would
  // delete the row just written.
  if (change.from_path) {
    if (auto ok = run(db, delete_file, *change.from_path); !ok) return ok;
  }
  const std::string_view stored_hash = change.hash ? std::string_view(change.hash->as_str()) : "";
  return run(db, upsert_file, change.path, capped(change.size), millis_of(change.mod_time),
             stored_hash, rev);
}

}  // namespace

std::string_view change_op_text(ChangeOp op) { return op_texts[static_cast<std::size_t>(op)]; }

std::optional<ChangeOp> change_op_from_text(std::string_view text) {
  for (std::size_t i = 0; i < op_texts.size(); ++i) {
    if (op_texts[i] == text) return static_cast<ChangeOp>(i);
  }
  return std::nullopt;
}

Result<RecordedBatch, StoreError> record_journal_batch(
    sqlite::Connection& db, std::span<const PendingChange> changes, std::chrono::system_clock::time_point now,
    const std::function<Result<void, sqlite::Error>()>& also, std::uint64_t floor) {
  const auto at = std::chrono::floor<std::chrono::milliseconds>(now);
  // Returns before the transaction, so `also` is not run for an empty batch.
  if (changes.empty()) return RecordedBatch{0, 0, at};

  std::vector<std::string> origins;
  origins.reserve(changes.size());
  for (const auto& change : changes) {
    auto text = change.origin.journal_text();
    if (!text) return fail(text.error());
    origins.push_back(std::move(*text));
  }

  // The body yields the base revision, the one just before the batch's first.
  auto body = [&]() -> Result<std::int64_t, sqlite::Error> {
    if (also) {
      if (auto done = also(); !done) return fail(done.error());
    }
    // COALESCE turns the NULL that MAX gives for an empty journal into 0, so with no floor the
    // first revision is 1.
    auto statement = db.prepare_cached("SELECT COALESCE(MAX(rev), 0) FROM journal");
    if (!statement) return fail(statement.error());
    auto row = statement->step();
    if (!row) return fail(row.error());
    auto newest = statement->column_int64(0);
    if (!newest) return fail(newest.error());
    // Ends the read before the inserts go to the same table; the statement is cached and would
    // otherwise stay in the middle of its step.
    statement->reset();
    // With 41 as the newest revision and a floor of 45, the base is 45 and three changes get 46,
    // 47 and 48.
    const std::int64_t base = std::max(*newest, capped(floor));
    const std::int64_t at_ms = at.time_since_epoch().count();
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const auto rev = base + 1 + static_cast<std::int64_t>(i);
      if (auto ok = record_one(db, changes[i], rev, at_ms, origins[i]); !ok) return fail(ok.error());
    }
    return base;
  };
  auto base = sqlite::in_transaction(db, sqlite::TransactionKind::deferred, body);
  if (!base) return fail(index_error(base.error()));
  return RecordedBatch{static_cast<std::uint64_t>(*base) + 1, changes.size(), at};
}

}  // namespace nimbrel::vaultstore
