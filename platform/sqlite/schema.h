#pragma once
// A database's schema, made once. "PRAGMA user_version" holds the level of the schema that is
// in the file: an open that finds its level there runs no schema statement, which spares it
// reading and checking every object's definition.
#include <cstdint>
#include <functional>

#include "platform/base/result.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/error.h"

namespace nimbrel::sqlite {

// "PRAGMA user_version": 0 for a new file.
Result<std::int64_t, Error> user_version(Connection& conn);

// When the file's level is below `level` (a new file, or one made before the level was kept),
// runs `make` inside an immediate transaction, then sets the level in the same transaction:
// a failure leaves the level as it was, so the next open makes the schema again. The level is
// read again once the transaction holds the write lock, so that of two connections opening
// one new file only the first makes it. `make` must also succeed on a file that already holds
// the objects (CREATE ... IF NOT EXISTS), as a file from before the level was kept does.
// Answers whether `make` ran.
Result<bool, Error> ensure_schema(Connection& conn, std::int64_t level, const std::function<Result<void, Error>()>& make);

}  // namespace nimbrel::sqlite
