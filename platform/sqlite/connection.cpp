/*
 * Opens SQLite connections with their settings applied, runs scripts, and turns SQL text into
 * Statement objects. Settings go through the same `exec` that callers use, and both prepare
 * methods compile through `prepare_one`. A cached Statement also receives a weak link to the
 * connection's cache, so that it can go back there on release. A connection owns its handle and
 * its cache together, and the cache goes first whenever it closes. After a move or a close both
 * are null.
 */
#include "platform/sqlite/connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <utility>

#include "platform/sqlite/statement_cache.h"

namespace nimbrel::sqlite {

namespace {

int open_flags(const OpenOptions& options) {
  // Extended codes are asked for at open time, so that a failure of the open itself can already
  // carry one.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  switch (options.mode) {
    case OpenMode::read_write_create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case OpenMode::read_write: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::read_only: flags |= SQLITE_OPEN_READONLY; break;
  }
  if (options.uri) flags |= SQLITE_OPEN_URI;
  return flags;
}

std::string_view synchronous_pragma(Synchronous level) {
  switch (level) {
    case Synchronous::off: return "PRAGMA synchronous = OFF";
    case Synchronous::normal: return "PRAGMA synchronous = NORMAL";
    case Synchronous::full: return "PRAGMA synchronous = FULL";
    case Synchronous::extra: return "PRAGMA synchronous = EXTRA";
  }
  // Reached only by a value outside the enumerators, which is treated as FULL.
  return "PRAGMA synchronous = FULL";
}

// True for empty text too. A comment is not blank here, so `prepare_one` has to compile such a
// tail to judge it.
bool only_blanks(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isspace(c) != 0 || c == ';'; });
}

}  // namespace

Connection::Connection(sqlite3* db, std::size_t cache_capacity)
    : db_(db), cache_(std::make_shared<StatementCache>(cache_capacity)) {}

// The source keeps a null handle and a null cache, so its destructor has nothing to close.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The old handle must be closed before it is overwritten, or it would leak; the self-move test
    // keeps this from closing the handle about to be kept.
    drop();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { drop(); }

// Works on an emptied object as well, so it may run after a move or after `close`.
void Connection::drop() noexcept {
  cache_.reset();  // finalizes the cached statements
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<Connection, Error> Connection::open(const std::filesystem::path& path,
                                           const OpenOptions& options) {
  std::string name = path.string();
  // Debian's SQLite reads "file:" names as URIs even without SQLITE_OPEN_URI;
  // "./" keeps such a relative name a plain file name.
  if (!options.uri && name.starts_with("file:")) name = "./" + name;

  // A database holds the user's data: a new one is made here for its owner alone, since
  // SQLite would make it 0644; its journal and WAL files take the database file's mode.
  if (options.mode == OpenMode::read_write_create && !name.empty() && name != ":memory:" && !name.starts_with("file:")) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Closed before SQLite opens the file: closing a descriptor drops the POSIX locks the process
    // holds on that file, so it must not happen later. A failed create is ignored, an existing
    // file being the usual case, and the open below decides.
    if (fd >= 0) ::close(fd);
  }

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, open_flags(options), nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a handle even when the open fails. The message is read from it
    // first, then it is closed; a null handle is accepted by both calls.
    Error e = error_from_db(db, rc);
    sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  // From here `conn` owns the handle, so each early return below closes it.
  Connection conn(db, options.statement_cache_capacity);

  if (auto ok = conn.set_busy_timeout(options.busy_timeout); !ok) return fail(std::move(ok.error()));
  if (options.wal && options.mode != OpenMode::read_only) {
    // `exec` discards the row naming the resulting mode, so a database that cannot use WAL, such
    // as an in-memory one, still opens; `journal_mode` tells which mode holds.
    if (auto ok = conn.exec("PRAGMA journal_mode = WAL"); !ok) return fail(std::move(ok.error()));
  }
  if (options.synchronous) {
    if (auto ok = conn.exec(synchronous_pragma(*options.synchronous)); !ok) {
      return fail(std::move(ok.error()));
    }
  }
  if (options.foreign_keys) {
    if (auto ok = conn.exec("PRAGMA foreign_keys = ON"); !ok) return fail(std::move(ok.error()));
  }
  return conn;
}

// Each statement is compiled only after the one before it has run, so a script may create a table
// and then insert into it. No transaction is opened here: if the third statement fails, the first
// two keep their effect unless the caller began one.
Result<void, Error> Connection::exec(std::string_view script) {
  if (script.size() > static_cast<std::size_t>(INT_MAX)) return fail(error_from_code(SQLITE_TOOBIG));
  const char* at = script.data();
  const char* end = script.data() + script.size();
  while (at < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, at, static_cast<int>(end - at), &stmt, &tail);
    if (rc != SQLITE_OK) return fail(error_from_db(db_, rc));
    at = tail;
    if (stmt == nullptr) continue;  // blanks or a comment
    // Rows are stepped over because a statement has finished only at SQLITE_DONE.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      Error e = error_from_db(db_, rc);
      sqlite3_finalize(stmt);
      return fail(std::move(e));
    }
    sqlite3_finalize(stmt);
  }
  return {};
}

// The caller owns the statement returned on success; on failure nothing is left to finalize.
Result<sqlite3_stmt*, Error> Connection::prepare_one(std::string_view sql, unsigned flags) {
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return fail(error_from_code(SQLITE_TOOBIG));
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt, &tail);
  if (rc != SQLITE_OK) return fail(error_from_db(db_, rc));
  // Empty, blank or comment-only text compiles without error but yields no statement.
  if (stmt == nullptr) return fail(Error{SQLITE_MISUSE, "no SQL statement in the text"});

  // A second statement would silently never run.
  std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (!only_blanks(rest)) {
    sqlite3_stmt* next = nullptr;
    int next_rc = sqlite3_prepare_v2(db_, rest.data(), static_cast<int>(rest.size()), &next, nullptr);
    // For "SELECT 1; -- done" the tail compiles to nothing and is accepted. For "SELECT 1; SELECT
    // 2" it yields a statement, and a tail that does not compile counts as more text too.
    bool more = next_rc != SQLITE_OK || next != nullptr;
    sqlite3_finalize(next);
    if (more) {
      sqlite3_finalize(stmt);
      return fail(Error{SQLITE_MISUSE, "more than one SQL statement in the text"});
    }
  }
  return stmt;
}

Result<Statement, Error> Connection::prepare(std::string_view sql) {
  auto stmt = prepare_one(sql, 0);
  if (!stmt) return fail(std::move(stmt.error()));
  // With no cache and no key, the Statement finalizes itself on release.
  return Statement(*stmt, {}, {});
}

// Needs an open connection, since the cache is used without a null test. On a miss the new
// statement is not put in the cache here; it gets there when the Statement is released.
Result<Statement, Error> Connection::prepare_cached(std::string_view sql) {
  auto taken = cache_->take(sql);
  if (taken.stmt != nullptr) return Statement(taken.stmt, cache_, std::move(taken.sql));
  // The persistent flag tells SQLite that the statement will be kept for long, so it spares its
  // small lookaside memory.
  auto stmt = prepare_one(sql, SQLITE_PREPARE_PERSISTENT);
  if (!stmt) return fail(std::move(stmt.error()));
  return Statement(*stmt, cache_, std::string(sql));
}

void Connection::clear_statement_cache() {
  if (cache_) cache_->clear();
}

void Connection::set_statement_cache_capacity(std::size_t capacity) {
  if (cache_) cache_->set_capacity(capacity);
}

std::size_t Connection::cached_statement_count() const { return cache_ ? cache_->size() : 0; }

Result<void, Error> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  // SQLite takes an int: 5000 ms passes unchanged, -1 becomes 0, which turns waiting off, and
  // anything above INT_MAX is capped.
  auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX);
  if (int rc = sqlite3_busy_timeout(db_, static_cast<int>(ms)); rc != SQLITE_OK) {
    return fail(error_from_db(db_, rc));
  }
  return {};
}

Result<std::string, Error> Connection::journal_mode() {
  auto stmt = prepare("PRAGMA journal_mode");
  if (!stmt) return fail(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(Error{SQLITE_ERROR, "PRAGMA journal_mode gave no row"});
  // The copying getter is needed, because the text belongs to a statement that ends with this
  // function.
  auto mode = stmt->column_text(0);
  if (!mode) return fail(std::move(mode.error()));
  std::transform(mode->begin(), mode->end(), mode->begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return mode;
}

// SQLite leaves autocommit mode at BEGIN and returns to it when the transaction ends, so 0 means
// one is open.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

Result<void, Error> Connection::close() {
  if (db_ == nullptr) return {};
  // Cached statements would make sqlite3_close refuse with SQLITE_BUSY, so they go first.
  // Statements still in use then find no cache and finalize themselves.
  cache_->clear();
  cache_.reset();
  sqlite3* db = std::exchange(db_, nullptr);
  if (int rc = sqlite3_close(db); rc != SQLITE_OK) {
    // A refused close leaves the handle valid, so its message can still be read before the handle
    // is given up.
    Error e = error_from_db(db, rc);
    sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  return {};
}

}  // namespace nimbrel::sqlite
