#include "testing/case_folding/case_folding_disk.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace nimbrel::testing {
namespace {

std::atomic<bool> active{false};
// The folder, read under the lock by any thread that makes a call while one is set.
std::shared_mutex root_lock;
std::string root_path;

std::string lower(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool beneath_root(const std::string& path) {
  return path == root_path || (path.size() > root_path.size() && path.compare(0, root_path.size(), root_path) == 0 &&
                               path[root_path.size()] == '/');
}

// The name in `folder` that stands for `name`: itself when it is there, else the first one
// that differs from it in case only.
std::string name_in(const std::string& folder, const std::string& name) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return name;
  const std::string wanted = lower(name);
  std::optional<std::string> other;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string candidate = entry->d_name;
    if (candidate == name) {
      other.reset();
      break;
    }
    if (!other && lower(candidate) == wanted) other = candidate;
  }
  ::closedir(dir);
  return other ? *other : name;
}

std::optional<std::string> folder_of(int dirfd, const char* path) {
  if (path[0] == '/') return std::string();
  if (dirfd == AT_FDCWD) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
    return std::string(cwd);
  }
  char link[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(dirfd);
  const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
  if (n <= 0) return std::nullopt;
  return std::string(link, static_cast<std::size_t>(n));
}

// `path` (relative to `dirfd`) with each name beneath the root replaced by the one that stands
// for it; none where nothing changes.
std::optional<std::string> folded(int dirfd, const char* path) {
  if (!active.load(std::memory_order_acquire) || path == nullptr || path[0] == '\0') return std::nullopt;
  std::shared_lock lock(root_lock);
  if (root_path.empty()) return std::nullopt;
  auto folder = folder_of(dirfd, path);
  if (!folder) return std::nullopt;
  std::string at = *folder, out;
  bool changed = false;
  std::string_view rest(path);
  if (!rest.empty() && rest.front() == '/') out = "/";
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    std::string piece(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (!piece.empty() && piece != "." && piece != ".." && beneath_root(at)) {
      std::string named = name_in(at, piece);
      changed = changed || named != piece;
      piece = std::move(named);
    }
    if (piece == "..") {
      const std::size_t up = at.rfind('/');
      at = up == std::string::npos || up == 0 ? "/" : at.substr(0, up);
    } else if (!piece.empty() && piece != ".") {
      at = at == "/" ? "/" + piece : at + "/" + piece;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += piece;
  }
  if (!changed) return std::nullopt;
  return out;
}

const char* or_given(const std::optional<std::string>& named, const char* path) {
  return named ? named->c_str() : path;
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

using OpenAt = int (*)(int, const char*, int, ...);
using StatAt = int (*)(int, const char*, struct stat*, int);
using MkdirAt = int (*)(int, const char*, mode_t);
using UnlinkAt = int (*)(int, const char*, int);
using RenameAt = int (*)(int, const char*, int, const char*);
using RenameAt2 = int (*)(int, const char*, int, const char*, unsigned);
using LinkAt = int (*)(int, const char*, int, const char*, int);

int open_folded(OpenAt call, int dirfd, const char* path, int flags, va_list args) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) mode = static_cast<mode_t>(va_arg(args, int));
  const auto named = folded(dirfd, path);
  return call(dirfd, or_given(named, path), flags, mode);
}

int real_stat(int dirfd, const char* path, struct stat* st, int flags) {
  static const auto call = real<StatAt>("fstatat");
  return call(dirfd, path, st, flags);
}

// A rename's target in another case than the item it replaces: the disk keeps the new name.
// The one replaced is removed first, so that the rename leaves the name given; an item that is
// the source itself is left to the rename, which then changes nothing.
void clear_for(int from_dir, const char* from, int to_dir, const char* to, const std::optional<std::string>& target) {
  if (!target) return;
  struct stat source {}, replaced {};
  auto source_name = folded(from_dir, from);
  if (real_stat(from_dir, or_given(source_name, from), &source, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (real_stat(to_dir, target->c_str(), &replaced, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (source.st_dev == replaced.st_dev && source.st_ino == replaced.st_ino) return;
  static const auto unlink = real<UnlinkAt>("unlinkat");
  unlink(to_dir, target->c_str(), S_ISDIR(replaced.st_mode) ? AT_REMOVEDIR : 0);
  (void)to;
}

// The name a rename gives: the one given, unless it names the source itself.
const char* rename_target(int from_dir, const char* from, int to_dir, const char* to,
                          const std::optional<std::string>& target) {
  if (!target) return to;
  struct stat source {}, there {};
  auto source_name = folded(from_dir, from);
  if (real_stat(from_dir, or_given(source_name, from), &source, AT_SYMLINK_NOFOLLOW) == 0 &&
      real_stat(to_dir, target->c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && source.st_dev == there.st_dev &&
      source.st_ino == there.st_ino) {
    return target->c_str();
  }
  return to;
}

}  // namespace

CaseFoldingDisk::CaseFoldingDisk(const std::filesystem::path& root) {
  std::unique_lock lock(root_lock);
  root_path = std::filesystem::weakly_canonical(root).string();
  active.store(true, std::memory_order_release);
}

CaseFoldingDisk::~CaseFoldingDisk() {
  std::unique_lock lock(root_lock);
  active.store(false, std::memory_order_release);
  root_path.clear();
}

}  // namespace nimbrel::testing

using nimbrel::testing::folded;
using nimbrel::testing::or_given;
using nimbrel::testing::real;

extern "C" {

int openat(int dirfd, const char* path, int flags, ...) {
  static const auto call = real<nimbrel::testing::OpenAt>("openat");
  va_list args;
  va_start(args, flags);
  const int fd = nimbrel::testing::open_folded(call, dirfd, path, flags, args);
  va_end(args);
  return fd;
}

int openat64(int dirfd, const char* path, int flags, ...) {
  static const auto call = real<nimbrel::testing::OpenAt>("openat64");
  va_list args;
  va_start(args, flags);
  const int fd = nimbrel::testing::open_folded(call, dirfd, path, flags, args);
  va_end(args);
  return fd;
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) __THROW {
  const auto named = folded(dirfd, path);
  return nimbrel::testing::real_stat(dirfd, or_given(named, path), st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) __THROW {
  static const auto call = real<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  const auto named = folded(dirfd, path);
  return call(dirfd, or_given(named, path), st, flags);
}

int mkdirat(int dirfd, const char* path, mode_t mode) __THROW {
  static const auto call = real<nimbrel::testing::MkdirAt>("mkdirat");
  const auto named = folded(dirfd, path);
  return call(dirfd, or_given(named, path), mode);
}

int unlinkat(int dirfd, const char* path, int flags) __THROW {
  static const auto call = real<nimbrel::testing::UnlinkAt>("unlinkat");
  const auto named = folded(dirfd, path);
  return call(dirfd, or_given(named, path), flags);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) __THROW {
  static const auto call = real<nimbrel::testing::RenameAt>("renameat");
  const auto source = folded(from_dir, from);
  const auto target = folded(to_dir, to);
  nimbrel::testing::clear_for(from_dir, from, to_dir, to, target);
  return call(from_dir, or_given(source, from), to_dir,
              nimbrel::testing::rename_target(from_dir, from, to_dir, to, target));
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) __THROW {
  static const auto call = real<nimbrel::testing::RenameAt2>("renameat2");
  const auto source = folded(from_dir, from);
  const auto target = folded(to_dir, to);
  // An exclusive rename meets what is there under any case, the source itself among them.
  if ((flags & RENAME_NOREPLACE) != 0) return call(from_dir, or_given(source, from), to_dir, or_given(target, to), flags);
  nimbrel::testing::clear_for(from_dir, from, to_dir, to, target);
  return call(from_dir, or_given(source, from), to_dir,
              nimbrel::testing::rename_target(from_dir, from, to_dir, to, target), flags);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) __THROW {
  static const auto call = real<nimbrel::testing::LinkAt>("linkat");
  const auto source = folded(from_dir, from);
  const auto target = folded(to_dir, to);
  return call(from_dir, or_given(source, from), to_dir, or_given(target, to), flags);
}

}  // extern "C"
