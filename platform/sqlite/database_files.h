#pragma once
// Removing a database together with the files SQLite keeps beside it.
#include <filesystem>
#include <system_error>

#include "platform/base/result.h"

namespace nimbrel::sqlite {

// Removes `path`, then path + "-wal", "-shm" and "-journal", in that order.
// Missing files are passed over; any other failure stops there and is
// returned. Every connection to the database must be closed first: the
// function does not check.
Result<void, std::error_code> remove_database_files(const std::filesystem::path& path);

}  // namespace nimbrel::sqlite
