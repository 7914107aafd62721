#pragma once
// Moving a file or folder to a name that must still be free: nothing that is
// already there is ever replaced, and the caller learns it as file_exists.
#include <filesystem>
#include <functional>
#include <system_error>

#include "platform/base/result.h"

namespace nimbrel::fs {

// The two calls the move rests on where the file system has them. A caller may hand its own,
// so that its tests can refuse them as a file system without them does.
struct RenameCalls {
  std::function<int(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)> renameat2;
  std::function<int(int from_dir, const char* from, int to_dir, const char* to, int flags)> linkat;
};

// The system's own renameat2 and linkat.
const RenameCalls& system_rename_calls();

// Moves `from` (relative to `from_dir`, or AT_FDCWD) to `to` (relative to
// `to_dir`) unless `to` exists. Atomic where the file system knows
// RENAME_NOREPLACE; elsewhere a file is linked under its new name and then
// unlinked from the old one, which refuses an existing name just as well.
// A folder, or a file where the file system has no hard links either (a FAT or
// exFAT stick), is moved after a look that the name is free: what another
// program makes at `to` in between may be replaced, so a caller on such a file
// system keeps others out of the folder by its own lock.
// A target that is the source itself under another name (a change of case on a disk that
// ignores case) is no other item: the source takes the new name, through a free name beside
// it ("renaming-…"), which it keeps only should the move be cut between its two steps.
Result<void, std::error_code> rename_no_replace(int from_dir, const char* from, int to_dir, const char* to,
                                                const RenameCalls& calls = system_rename_calls());
Result<void, std::error_code> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                                                const RenameCalls& calls = system_rename_calls());

}  // namespace nimbrel::fs
