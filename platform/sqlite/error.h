#pragma once
// A failure reported by SQLite (or by this layer, worded the same way) as a value.
#include <string>

struct sqlite3;

namespace nimbrel::sqlite {

struct Error {
  // The extended result code (connections run with extended codes on); the
  // primary code is its low byte.
  int code = 0;
  // SQLite's own text: sqlite3_errmsg where a connection has one, else sqlite3_errstr.
  std::string text;
  // The operating system's errno behind an I/O failure (sqlite3_system_errno), 0 when none.
  int system_errno = 0;
  std::string message() const { return text; }

  int primary() const { return code & 0xff; }
  int extended() const { return code; }

  // SQLITE_BUSY or SQLITE_LOCKED: another connection or statement holds the lock.
  bool is_busy() const;
  bool is_constraint() const;
  // SQLITE_CORRUPT or SQLITE_NOTADB: the file's content cannot be trusted.
  bool is_corrupt() const;
  // No room left: SQLITE_FULL, or an I/O failure (a -shm or journal that cannot grow) whose
  // system error is a full disk or a spent quota.
  bool is_full() const;
};

// An error from a result code alone, with SQLite's generic text for it.
Error error_from_code(int code);

// The error a call on `db` just returned as `rc`, with the connection's message
// when it belongs to that failure.
Error error_from_db(sqlite3* db, int rc);

}  // namespace nimbrel::sqlite
