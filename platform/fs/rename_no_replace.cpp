#include "platform/fs/rename_no_replace.h"
#include "platform/fs/case_alias.h"
#include "platform/fs/last_error.h"
#include "platform/fs/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <optional>
#include <string>

namespace nimbrel::fs {
namespace {

// Whether a move may go through a free name when its target is the source itself.
enum class Aside { allowed, refused };

Result<void, std::error_code> move_no_replace(int from_dir, const char* from, int to_dir, const char* to,
                                              const RenameCalls& calls, Aside aside);

// The folder holding `path` (relative to `dir`), open, and the last name of `path`.
struct Parent {
  UniqueFd folder;
  std::string name;
};
std::optional<Parent> parent_of(int dir, const char* path) {
  const std::string whole(path);
  const std::size_t slash = whole.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash);
  UniqueFd fd(::openat(dir, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return Parent{std::move(fd), slash == std::string::npos ? whole : whole.substr(slash + 1)};
}

bool same_item(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `to` is another name of the item `from` names on a disk that ignores case: its
// folder lists no item by that very name (else it is an item of its own, or a hard link), and
// the disk finds the source for it, by its inode or, where the disk numbers each name on its
// own (FUSE's exFAT), as the one name in the same folder that differs from it in case.
bool is_other_name_of_source(int from_dir, const char* from, int to_dir, const char* to) {
  auto source = parent_of(from_dir, from);
  auto target = parent_of(to_dir, to);
  if (!source || !target) return false;
  auto names = folder_names(target->folder.get());
  if (!names || std::find(names->begin(), names->end(), target->name) != names->end()) return false;
  struct stat source_item {}, target_item {}, source_folder {}, target_folder {};
  if (::fstatat(from_dir, from, &source_item, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstatat(to_dir, to, &target_item, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  if (same_item(source_item, target_item)) return true;
  if (::fstat(source->folder.get(), &source_folder) != 0 || ::fstat(target->folder.get(), &target_folder) != 0 ||
      !same_item(source_folder, target_folder)) {
    return false;
  }
  return listed_as(*names, target->name) == source->name;
}

// Whether the folder of `path` lists it by that very name.
bool listed_exactly(int dir, const char* path) {
  auto parent = parent_of(dir, path);
  if (!parent) return false;
  auto names = folder_names(parent->folder.get());
  return names && std::find(names->begin(), names->end(), parent->name) != names->end();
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

// The target exists. Where it is the source itself under another name, the move is a change
// of case: a disk that makes it itself (FUSE's exFAT) is left to, and one that takes a move
// onto the item's own name as done and keeps the old name (a case-folding ext4) gets it in two
// steps, through a free name beside the item, from where the target is free.
Result<void, std::error_code> onto_existing(int from_dir, const char* from, int to_dir, const char* to,
                                            const RenameCalls& calls, Aside aside) {
  const auto taken = std::make_error_code(std::errc::file_exists);
  if (aside == Aside::refused || !is_other_name_of_source(from_dir, from, to_dir, to)) return fail(taken);
  if (::renameat(from_dir, from, to_dir, to) == 0 && listed_exactly(to_dir, to)) return {};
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
