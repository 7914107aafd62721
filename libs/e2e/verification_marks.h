#pragma once
// The verification marks that an account list carries between a user's devices: read from
// and merged into e2e_verified of local.db for the list's server accounts. Both run on the
// caller's task with connections of their own (busy timeout 5000 ms, beside the engines and
// the chat store), never fail, and log a failure as a debug event of "nimbrel_lib::mls"
// with the account's URL as given and the error, then go on with the next account.
#include <filesystem>
#include <string>
#include <vector>

#include "libs/e2e/e2e_error.h"
#include "libs/e2e/people.h"
#include "platform/base/result.h"
#include "platform/sqlite/connection.h"

namespace nimbrel::e2e {

inline constexpr std::size_t max_verified_marks = 200;

// The database as an engine opens it, for connections that need no engine: read-write and
// created when missing, "PRAGMA busy_timeout = 5000;", then the e2e tables.
Result<sqlite::Connection, E2eError> open_e2e_store(const std::filesystem::path& local_db);

// The newest mark per person of the given accounts (server URLs; trailing '/' dropped for
// the account key), at most 200, ordered by user. Only neighbours after sorting by time are
// taken as repeats.
std::vector<VerifiedMark> read_verified_marks(const std::filesystem::path& local_db,
                                              const std::vector<std::string>& accounts);

// Writes each mark into every given account where it is newer than the stored one (equal
// times keep the stored row). An empty list opens nothing.
void merge_verified_marks(const std::filesystem::path& local_db,
                          const std::vector<std::string>& accounts,
                          const std::vector<VerifiedMark>& marks);

}  // namespace nimbrel::e2e
