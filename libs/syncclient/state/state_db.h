#pragma once
// What the sync state's files share (sync_state.cpp: opening, meta values, the synced base;
// sync_state_lists.cpp: held, kept, conflicting and skipped paths): the connection's lock,
// the task that runs SQL on the blocking pool, and the statement helpers.
#include <algorithm>
#include <limits>
#include <mutex>

#include "libs/contracts/vault_path.h"
#include "libs/syncclient/state/sync_state.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/statement.h"
#include "platform/sqlite/transaction.h"

namespace nimbrel::syncclient {

struct SyncState::Shared {
  std::mutex mutex;
  bool poisoned = false;  // a task ended abnormally under the lock; never cleared
  sqlite::Connection conn;
  explicit Shared(sqlite::Connection c) : conn(std::move(c)) {}
};

namespace {

constexpr std::string_view state_log = "syncclient::state";

template <class T>
using DbResult = Result<T, SyncError>;

inline SyncError db_error(const sqlite::Error& e) { return SyncError::from_db(e); }

inline std::int64_t clamp(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}
inline std::uint64_t unclamp(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

inline std::string_view dir_text(HeldDirection d) { return d == HeldDirection::pull ? "pull" : "push"; }

// Runs one statement with its parameters to the end. Statements come from the connection's
// cache: a batch of records runs the same few texts over and over.
template <class... A>
DbResult<void> run(sqlite::Connection& c, std::string_view sql, const A&... args) {
  auto st = c.prepare_cached(sql);
  if (!st) return fail(db_error(st.error()));
  if (auto b = st->bind_all(args...); !b) return fail(db_error(b.error()));
  if (auto e = st->execute(); !e) return fail(db_error(e.error()));
  return {};
}

// Every row of a query, each read by `row(statement)`.
template <class Row, class F, class... A>
DbResult<std::vector<Row>> rows(sqlite::Connection& c, std::string_view sql, F row, const A&... args) {
  auto st = c.prepare_cached(sql);
  if (!st) return fail(db_error(st.error()));
  if constexpr (sizeof...(A) > 0) {
    if (auto b = st->bind_all(args...); !b) return fail(db_error(b.error()));
  }
  std::vector<Row> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail(db_error(more.error()));
    if (!*more) return out;
    auto r = row(*st);
    if (!r) return fail(db_error(r.error()));
    out.push_back(std::move(*r));
  }
}

inline Result<std::string, sqlite::Error> text_column(const sqlite::Statement& st) { return st.column_text(0); }

// A list of statements as one unit: all kept or none.
template <class F>
DbResult<void> in_transaction(sqlite::Connection& c, F body) {
  auto tx = sqlite::Transaction::begin(c);
  if (!tx) return fail(db_error(tx.error()));
  if (auto r = body(); !r) return r;  // the transaction rolls back as it goes
  if (auto r = tx->commit(); !r) return fail(db_error(r.error()));
  return {};
}

inline SyncError path_refused(const contracts::PathError& e) { return SyncError::local_state(e.message()); }

// The stored paths, normalised; the first that breaks the rules fails the whole list.
inline DbResult<std::vector<std::string>> checked_paths(std::vector<std::string> stored) {
  std::vector<std::string> out;
  out.reserve(stored.size());
  for (auto& p : stored) {
    auto path = contracts::normalize_path(std::move(p));
    if (!path) return fail(path_refused(path.error()));
    out.push_back(std::move(*path));
  }
  return out;
}

inline std::string time_text(codec::UtcTime t) {
  return codec::format_rfc3339(t, codec::FractionDigits::shortest, codec::UtcSuffix::plus_zero);
}

inline std::optional<codec::UtcTime> read_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = codec::parse_rfc3339(*text, codec::Rfc3339Zones::offsets_or_utc_name);
  if (!t) return std::nullopt;
  return *t;
}

}  // namespace

template <class F>
auto SyncState::db_task(F job) -> SyncTask<typename std::invoke_result_t<F&, sqlite::Connection&>::value_type> {
  using R = std::invoke_result_t<F&, sqlite::Connection&>;
  auto task = [shared = shared_, job = std::move(job)]() mutable -> R {
    std::unique_lock lock(shared->mutex);
    if (shared->poisoned) return fail(SyncError::local_state("sync.db lock poisoned"));
    try {
      return job(shared->conn);
    } catch (...) {
      shared->poisoned = true;
      throw;
    }
  };
  auto joined = co_await pool_->run(std::move(task));
  if (!joined) co_return fail(SyncError::local_state("db task: " + joined.error().message()));
  co_return std::move(*joined);
}

}  // namespace nimbrel::syncclient
