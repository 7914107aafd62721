#include "platform/sqlite/kept_wal.h"

#include <sqlite3.h>

#include <cstdint>

namespace nimbrel::sqlite {
namespace {

// Called after each commit with the log's length in pages. A reader of another connection
// makes the checkpoint wait (the busy time-out) or give up; a later commit tries again.
int empty_long_log(void* limit, sqlite3* db, const char* name, int frames) {
  if (frames >= static_cast<int>(reinterpret_cast<std::intptr_t>(limit))) {
    (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }
  return SQLITE_OK;
}

}  // namespace

Result<void, Error> keep_wal_between_opens(Connection& conn, int frames) {
  sqlite3* const db = conn.native_handle();
  int set = 0;
  const int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &set);
  if (rc != SQLITE_OK) return fail(error_from_db(db, rc));
  sqlite3_wal_hook(db, empty_long_log, reinterpret_cast<void*>(static_cast<std::intptr_t>(frames)));
  return {};
}

}  // namespace nimbrel::sqlite
