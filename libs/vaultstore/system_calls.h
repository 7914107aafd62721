#pragma once
// The system calls that some file systems refuse and the store must outlive: hard links
// (the put-back of a replaced page), fsync (every sync the store makes) and flock (the copy
// lock). They are called through this one table, so that a test can make them fail as a
// FAT, SMB or network share does; everything else is called directly.
#include <functional>

namespace nimbrel::vaultstore {

struct SystemCalls {
  std::function<int(int from_folder, const char* from, int to_folder, const char* to, int flags)> linkat;
  std::function<int(int fd)> fsync;
  std::function<int(int fd, int operation)> flock;
};

// The table in use: the real calls unless a test replaced some. Replaced only while no
// store operation runs.
SystemCalls& system_calls();

}  // namespace nimbrel::vaultstore
