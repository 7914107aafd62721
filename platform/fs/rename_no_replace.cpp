#include "platform/fs/rename_no_replace.h"
#include "platform/fs/last_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace nimbrel::fs {
namespace {

// The move after a look that the target is free.
Result<void, std::error_code> checked_rename(int from_dir, const char* from, int to_dir, const char* to) {
  struct stat target {};
  if (::fstatat(to_dir, to, &target, AT_SYMLINK_NOFOLLOW) == 0) {
    return fail(std::make_error_code(std::errc::file_exists));
  }
  if (errno != ENOENT) return fail(last_error());
  if (::renameat(from_dir, from, to_dir, to) != 0) return fail(last_error());
  return {};
}

// The answers of linkat that say the file system gives no file a second name (FUSE's exFAT
// and FAT answer EPERM), rather than that this link failed.
bool no_hard_links(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK; }

}  // namespace

const RenameCalls& system_rename_calls() {
  static const RenameCalls calls{::renameat2, ::linkat};
  return calls;
}

Result<void, std::error_code> rename_no_replace(int from_dir, const char* from, int to_dir, const char* to,
                                                const RenameCalls& calls) {
  if (calls.renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return {};
  // EINVAL: the file system lacks the flag; ENOSYS: the kernel lacks the call.
  if (errno != EINVAL && errno != ENOSYS) return fail(last_error());

  struct stat source {};
  if (::fstatat(from_dir, from, &source, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_error());
  // Folders cannot be hard-linked.
  if (S_ISDIR(source.st_mode)) return checked_rename(from_dir, from, to_dir, to);
  if (calls.linkat(from_dir, from, to_dir, to, 0) != 0) {
    if (!no_hard_links(errno)) return fail(last_error());
    return checked_rename(from_dir, from, to_dir, to);
  }
  if (::unlinkat(from_dir, from, 0) != 0) {
    const auto error = last_error();
    ::unlinkat(to_dir, to, 0);  // the file stays where it was
    return fail(error);
  }
  return {};
}

Result<void, std::error_code> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                                                const RenameCalls& calls) {
  return rename_no_replace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), calls);
}

}  // namespace nimbrel::fs
