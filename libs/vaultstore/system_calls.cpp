/*
 * Creates the shared table on first use and reads the rename calls from it at each move, so a
 * replaced entry takes effect at once.
 */
#include "libs/vaultstore/system_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace nimbrel::vaultstore {

SystemCalls& system_calls() {
  static SystemCalls calls{fs::system_rename_calls(), ::fsync, ::flock};
  return calls;
}

Result<void, std::error_code> rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
  return fs::rename_no_replace(from_dir, from, to_dir, to, system_calls().names);
}

}  // namespace nimbrel::vaultstore
