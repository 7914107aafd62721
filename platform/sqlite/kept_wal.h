#pragma once
// A write-ahead log left in place when the last connection closes. SQLite otherwise copies the
// log into the database and deletes it at every close, and the next writer makes it anew:
// some six flushes that a program living for one command pays at each run. Kept, a commit
// flushes the log once. The next open reads the whole log back, so the commit that takes it
// to `frames` pages copies it into the database and empties it; an open then reads at most
// that much. What is committed is as safe either way: it is in the flushed log.
#include "platform/base/result.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/error.h"

namespace nimbrel::sqlite {

// For a connection in WAL mode; takes the place of SQLite's own checkpoint after commits.
Result<void, Error> keep_wal_between_opens(Connection& conn, int frames);

}  // namespace nimbrel::sqlite
