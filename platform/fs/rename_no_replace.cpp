#include "platform/fs/rename_no_replace.h"
#include "platform/fs/last_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

namespace nimbrel::fs {
namespace {

// Whether a move may go through a free name when its target is the source itself.
enum class Aside { allowed, refused };

Result<void, std::error_code> move_no_replace(int from_dir, const char* from, int to_dir, const char* to,
                                              const RenameCalls& calls, Aside aside);

// Whether `to` names the item `from` names: another name of it on a disk that ignores case
// ("notes.md" for "Notes.md" on exFAT), or a hard link.
bool same_item(int from_dir, const char* from, int to_dir, const char* to) {
  struct stat source {}, target {};
  return ::fstatat(from_dir, from, &source, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstatat(to_dir, to, &target, AT_SYMLINK_NOFOLLOW) == 0 && source.st_dev == target.st_dev &&
         source.st_ino == target.st_ino;
}

// A free name in the folder of `to`, beside it.
std::string name_aside(const char* to) {
  const std::string target(to);
  const std::size_t slash = target.rfind('/');
  std::random_device random;
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
  return (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "renaming-" + suffix;
}

// The target exists. Where it is the source itself under another name, the disk takes a
// move onto it as done and keeps the old name: the item goes to a free name beside it first,
// and from there to the target, which is free once the item left it. A second name of
// another kind (a hard link) refuses that second step, and the item goes back.
Result<void, std::error_code> onto_existing(int from_dir, const char* from, int to_dir, const char* to,
                                            const RenameCalls& calls, Aside aside) {
  const auto taken = std::make_error_code(std::errc::file_exists);
  if (aside == Aside::refused || !same_item(from_dir, from, to_dir, to)) return fail(taken);
  std::string free_name;
  for (int tries = 0;; ++tries) {
    free_name = name_aside(to);
    auto moved = move_no_replace(from_dir, from, to_dir, free_name.c_str(), calls, Aside::refused);
    if (moved) break;
    if (moved.error() != taken || tries == 3) return moved;
  }
  auto placed = move_no_replace(to_dir, free_name.c_str(), to_dir, to, calls, Aside::refused);
  if (placed) return {};
  // Back under its own name, which nothing took meanwhile but another program.
  (void)move_no_replace(to_dir, free_name.c_str(), from_dir, from, calls, Aside::refused);
  return placed;
}

// The move after a look that the target is free.
Result<void, std::error_code> checked_rename(int from_dir, const char* from, int to_dir, const char* to,
                                             const RenameCalls& calls, Aside aside) {
  struct stat target {};
  if (::fstatat(to_dir, to, &target, AT_SYMLINK_NOFOLLOW) == 0) return onto_existing(from_dir, from, to_dir, to, calls, aside);
  if (errno != ENOENT) return fail(last_error());
  if (::renameat(from_dir, from, to_dir, to) != 0) return fail(last_error());
  return {};
}

// The answers of linkat that say the file system gives no file a second name (FUSE's exFAT
// and FAT answer EPERM), rather than that this link failed.
bool no_hard_links(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK; }

Result<void, std::error_code> move_no_replace(int from_dir, const char* from, int to_dir, const char* to,
                                              const RenameCalls& calls, Aside aside) {
  if (calls.renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return onto_existing(from_dir, from, to_dir, to, calls, aside);
  // EINVAL: the file system lacks the flag; ENOSYS: the kernel lacks the call.
  if (errno != EINVAL && errno != ENOSYS) return fail(last_error());

  struct stat source {};
  if (::fstatat(from_dir, from, &source, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_error());
  // Folders cannot be hard-linked.
  if (S_ISDIR(source.st_mode)) return checked_rename(from_dir, from, to_dir, to, calls, aside);
  if (calls.linkat(from_dir, from, to_dir, to, 0) != 0) {
    if (errno == EEXIST) return onto_existing(from_dir, from, to_dir, to, calls, aside);
    if (!no_hard_links(errno)) return fail(last_error());
    return checked_rename(from_dir, from, to_dir, to, calls, aside);
  }
  if (::unlinkat(from_dir, from, 0) != 0) {
    const auto error = last_error();
    ::unlinkat(to_dir, to, 0);  // the file stays where it was
    return fail(error);
  }
  return {};
}

}  // namespace

const RenameCalls& system_rename_calls() {
  static const RenameCalls calls{::renameat2, ::linkat};
  return calls;
}

Result<void, std::error_code> rename_no_replace(int from_dir, const char* from, int to_dir, const char* to,
                                                const RenameCalls& calls) {
  return move_no_replace(from_dir, from, to_dir, to, calls, Aside::allowed);
}

Result<void, std::error_code> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                                                const RenameCalls& calls) {
  return rename_no_replace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), calls);
}

}  // namespace nimbrel::fs
