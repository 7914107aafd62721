#pragma once
// One SQLite connection: opened with the settings every database here wants,
// used by one task at a time, closed when destroyed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/sqlite/error.h"
#include "platform/sqlite/statement.h"

struct sqlite3;

namespace nimbrel::sqlite {

class StatementCache;

enum class OpenMode { read_write_create, read_write, read_only };
enum class Synchronous { off, normal, full, extra };

struct OpenOptions {
  OpenMode mode = OpenMode::read_write_create;
  // Off: a path is always a plain file name, even one that begins with "file:".
  bool uri = false;
  std::chrono::milliseconds busy_timeout{5000};
  // "PRAGMA journal_mode = WAL" (skipped for read-only connections, which cannot change it).
  bool wal = true;
  // "PRAGMA synchronous = ..."; nullopt leaves SQLite's default.
  std::optional<Synchronous> synchronous = Synchronous::full;
  // "PRAGMA foreign_keys = ON".
  bool foreign_keys = false;
  std::size_t statement_cache_capacity = 32;
};

// Options for a bare connection: no journal or synchronous pragma (":memory:" and the like).
inline OpenOptions bare_options() {
  OpenOptions options;
  options.wal = false;
  options.synchronous.reset();
  return options;
}

class Connection {
 public:
  // Opens (or creates) the database and applies the options in order: extended
  // result codes, busy time-out, journal mode, synchronous, foreign keys. A file
  // that is not a database fails here (SQLITE_NOTADB) unless no pragma runs.
  // SQLite's own connection mutex is off: one task at a time uses a connection.
  static Result<Connection, Error> open(const std::filesystem::path& path,
                                        const OpenOptions& options = {});

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Drops the cached statements and closes; statements still alive keep the
  // connection until they are destroyed (sqlite3_close_v2).
  ~Connection();

  // Runs every statement of a script in order, ignoring rows; stops at the first error.
  Result<void, Error> exec(std::string_view script);

  // Prepares exactly one statement; text after it other than blanks and comments is refused.
  Result<Statement, Error> prepare(std::string_view sql);
  // Like prepare, but reuses a statement prepared earlier from the same text;
  // the statement returns to the cache when destroyed.
  Result<Statement, Error> prepare_cached(std::string_view sql);
  void clear_statement_cache();
  void set_statement_cache_capacity(std::size_t capacity);
  std::size_t cached_statement_count() const;

  Result<void, Error> set_busy_timeout(std::chrono::milliseconds timeout);
  // The answer of "PRAGMA journal_mode", in lower case ("wal", "delete", "memory", ...).
  Result<std::string, Error> journal_mode();

  // True between BEGIN and COMMIT/ROLLBACK (SQLite may end a transaction on its own after some errors).
  bool in_transaction() const;
  std::int64_t last_insert_rowid() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;

  // Closes now: drops the cached statements, then closes. When SQLite refuses
  // (statements still alive) its error is returned and the connection is
  // handed to sqlite3_close_v2, so it closes once those statements are gone.
  // The object is empty afterwards either way.
  Result<void, Error> close();

  sqlite3* native_handle() const { return db_; }

 private:
  Connection(sqlite3* db, std::size_t cache_capacity);
  Result<sqlite3_stmt*, Error> prepare_one(std::string_view sql, unsigned flags);
  void drop() noexcept;

  sqlite3* db_ = nullptr;
  // Shared so that a statement outliving the connection can tell it is gone.
  std::shared_ptr<StatementCache> cache_;
};

}  // namespace nimbrel::sqlite
