/*
 * Makes the parents, then the folder itself, and then looks at what stands at the path, so that a
 * folder already there goes through the same type and mode checks as a new one.
 */
#include "platform/fs/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/last_error.h"

namespace nimbrel::fs {

Result<void, std::error_code> make_private_folder(const std::filesystem::path& folder) {
  std::error_code failed;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), failed);
  if (failed) return fail(failed);
  // EEXIST does not settle it: the name may belong to a file, which the S_ISDIR test refuses.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_error());
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return fail(last_error());
  if (!S_ISDIR(info.st_mode)) return fail(std::make_error_code(std::errc::not_a_directory));
  // Someone else's folder keeps its bits: it is not ours to change.
  if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail(last_error());
  }
  return {};
}

}  // namespace nimbrel::fs
