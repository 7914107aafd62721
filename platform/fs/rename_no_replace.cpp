#include "platform/fs/rename_no_replace.h"
#include "platform/fs/last_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace nimbrel::fs {
namespace detail {

Result<void, std::error_code> rename_no_replace_fallback(int from_dir, const char* from, int to_dir,
                                                         const char* to) {
  struct stat source {};
  if (::fstatat(from_dir, from, &source, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_error());
  if (S_ISDIR(source.st_mode)) {
    // Folders cannot be hard-linked.
    struct stat target {};
    if (::fstatat(to_dir, to, &target, AT_SYMLINK_NOFOLLOW) == 0) {
      return fail(std::make_error_code(std::errc::file_exists));
    }
    if (errno != ENOENT) return fail(last_error());
    if (::renameat(from_dir, from, to_dir, to) != 0) return fail(last_error());
    return {};
  }
  if (::linkat(from_dir, from, to_dir, to, 0) != 0) return fail(last_error());
  if (::unlinkat(from_dir, from, 0) != 0) {
    const auto error = last_error();
    ::unlinkat(to_dir, to, 0);  // the file stays where it was
    return fail(error);
  }
  return {};
}

}  // namespace detail

Result<void, std::error_code> rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return {};
  // EINVAL: the file system lacks the flag; ENOSYS: the kernel lacks the call.
  if (errno != EINVAL && errno != ENOSYS) return fail(last_error());
  return detail::rename_no_replace_fallback(from_dir, from, to_dir, to);
}

Result<void, std::error_code> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return rename_no_replace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

}  // namespace nimbrel::fs
