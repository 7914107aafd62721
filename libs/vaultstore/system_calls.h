#pragma once
// The system calls that some file systems refuse and the store must outlive: the exclusive
// rename and hard links (every move that must not replace, and the put-back of a replaced
// page), fsync (every sync the store makes) and flock (the copy lock). They are called through
// this one table, so that a test can make them fail as a FAT, exFAT, SMB or network share
// does; everything else is called directly.
#include <functional>

#include "platform/fs/rename_no_replace.h"

namespace nimbrel::vaultstore {

struct SystemCalls {
  ::nimbrel::fs::RenameCalls names;  // renameat2 and linkat
  std::function<int(int fd)> fsync;
  std::function<int(int fd, int operation)> flock;
};

// The table in use: the real calls unless a test replaced some. Replaced only while no
// store operation runs.
SystemCalls& system_calls();

// fs::rename_no_replace through the table.
Result<void, std::error_code> rename_no_replace(int from_dir, const char* from, int to_dir, const char* to);

}  // namespace nimbrel::vaultstore
