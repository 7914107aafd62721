#pragma once
// Moving a file or folder to a name that must still be free: nothing that is
// already there is ever replaced, and the caller learns it as file_exists.
#include <filesystem>
#include <system_error>

#include "platform/base/result.h"

namespace nimbrel::fs {

// Moves `from` (relative to `from_dir`, or AT_FDCWD) to `to` (relative to
// `to_dir`) unless `to` exists. Atomic where the file system knows
// RENAME_NOREPLACE; elsewhere a file is linked under its new name and then
// unlinked from the old one, which refuses an existing name just as well, and a
// folder is moved after a check that the name is free (an empty folder made at
// `to` in between may be replaced; anything else still makes the move fail).
Result<void, std::error_code> rename_no_replace(int from_dir, const char* from, int to_dir, const char* to);
Result<void, std::error_code> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

namespace detail {
// The road taken where RENAME_NOREPLACE is missing; reachable for tests.
Result<void, std::error_code> rename_no_replace_fallback(int from_dir, const char* from, int to_dir,
                                                         const char* to);
}  // namespace detail

}  // namespace nimbrel::fs
