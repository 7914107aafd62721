#pragma once
// Test support: the store's table of system calls made to fail as a file system without the
// exclusive rename, hard links or locks, or a failing disk, does; put back as it was when this
// goes.
#include <atomic>
#include <cerrno>

#include "libs/vaultstore/system_calls.h"

namespace nimbrel::vaultstore::testing {

class SystemCallFaults {
 public:
  SystemCallFaults() : saved_(system_calls()) {}
  ~SystemCallFaults() { system_calls() = saved_; }
  SystemCallFaults(const SystemCallFaults&) = delete;
  SystemCallFaults& operator=(const SystemCallFaults&) = delete;

  // Every rename that must replace nothing fails with `error` (EINVAL: a file system, such as
  // exFAT through FUSE, that refuses RENAME_NOREPLACE).
  void refuse_exclusive_renames(int error) {
    system_calls().names.renameat2 = [error](int, const char*, int, const char*, unsigned) { return refused(error); };
  }
  // Every hard link fails with `error`.
  void refuse_links(int error) {
    system_calls().names.linkat = [error](int, const char*, int, const char*, int) { return refused(error); };
  }
  // Every lock fails with `error`.
  void refuse_locks(int error) {
    system_calls().flock = [error](int, int) { return refused(error); };
  }
  // The syncs numbered `first` to `last` from now (the first is 1) fail with `error`.
  void fail_syncs(int first, int last, int error = EIO) {
    system_calls().fsync = [this, first, last, error, real = saved_.fsync](int fd) {
      const int n = ++syncs_;
      return n >= first && n <= last ? refused(error) : real(fd);
    };
  }

 private:
  static int refused(int error) {
    errno = error;
    return -1;
  }

  SystemCalls saved_;
  std::atomic<int> syncs_{0};
};

}  // namespace nimbrel::vaultstore::testing
