#include "platform/sqlite/error.h"

#include <sqlite3.h>

#include <cerrno>

namespace nimbrel::sqlite {

bool Error::is_busy() const { return primary() == SQLITE_BUSY || primary() == SQLITE_LOCKED; }
bool Error::is_constraint() const { return primary() == SQLITE_CONSTRAINT; }
bool Error::is_corrupt() const { return primary() == SQLITE_CORRUPT || primary() == SQLITE_NOTADB; }
bool Error::is_full() const {
  if (primary() == SQLITE_FULL) return true;
  return primary() == SQLITE_IOERR && (system_errno == ENOSPC || system_errno == EDQUOT);
}

Error error_from_code(int code) { return Error{code, sqlite3_errstr(code)}; }

Error error_from_db(sqlite3* db, int rc) {
  // The connection's message may belong to an older call; only take it when
  // its code is the one just returned.
  if (db != nullptr && (sqlite3_extended_errcode(db) == rc || sqlite3_errcode(db) == (rc & 0xff))) {
    return Error{rc, sqlite3_errmsg(db), sqlite3_system_errno(db)};
  }
  return error_from_code(rc);
}

}  // namespace nimbrel::sqlite
