/*
 * Resolves vault paths against an open folder descriptor, refusing "." and ".." segments and
 * symbolic links beneath it. A path is split into segments and tried in one openat2 call. When
 * that call is unavailable, or a missing name may be stored in another Unicode normal form, the
 * path is walked folder by folder instead. Operations on an entry, such as stat and rename, first
 * get its parent's descriptor and its name on disk from open_parent_beneath, then act on that
 * pair. The process shares one flag that remembers whether openat2 is worth trying.
 */
#include "libs/vaultstore/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "libs/vaultstore/system_calls.h"
#include "platform/fs/case_alias.h"
#include "platform/unicode/nfc.h"

namespace nimbrel::vaultstore {
namespace {

// Relaxed order is enough because the flag guards no other data; a stale read costs one more
// refused call.
std::atomic<bool> openat2_enabled{true};

// ELOOP is what is_symlink_refusal looks for, so the two must change together.
StoreError symlink_refused(std::string_view path) {
  return StoreError{StoreError::Io{std::error_code(ELOOP, std::generic_category()),
                                   "symbolic link refused: " + std::string(path)}};
}

// EXDEV is also what openat2 answers when a path would leave the folder, so both ways of resolving
// report the same code.
StoreError leaves_folder(std::string_view path) {
  return StoreError{StoreError::Io{std::error_code(EXDEV, std::generic_category()),
                                   std::string(path) + " leaves the vault folder"}};
}

// The non-empty segments of a vault path; "." and ".." refused.
Result<std::vector<std::string>, StoreError> segments_of(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Empty pieces are skipped, so "/a//b/" gives "a" and "b", and an empty path gives no segments,
  // which callers take as the vault root.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    if (piece == "." || piece == "..") return fail(leaves_folder(path));
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

// The segments joined again, for the kernel's one-call walk.
std::string joined(const std::vector<std::string>& segments, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += segments[i];
  }
  return out;
}

// Looks at the entry itself without following it. A failed look counts as no link, and the caller
// then reports its own error.
bool is_link_at(int folder, const std::string& name) {
  struct stat st;
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether a name on disk other than `name` itself can have `name` as its NFC form: one
// that is not ASCII, or that holds one of the three ASCII characters a single non-ASCII
// one normalises to (U+1FEF to "`", U+212A to "K", U+037E to ";").
bool may_have_twin(std::string_view name) {
  return !is_ascii(name) || name.find_first_of("`K;") != std::string_view::npos;
}

// `count` must not exceed the number of segments, as the end of the range is computed from it
// unchecked.
bool any_may_have_twin(const std::vector<std::string>& segments, std::size_t count) {
  return std::any_of(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(count),
                     [](const std::string& s) { return may_have_twin(s); });
}

// The name on disk that stands for the missing `name` in `folder`: the first in byte
// order of those whose NFC form is `name`'s; `name` itself when there is none.
std::string twin_or_name(int folder, const std::string& name) {
  auto names = list_folder(folder);
  // When the folder cannot be listed the name stays as given, and the caller's next call on it
  // reports what is wrong.
  if (!names) return name;
  const std::string wanted = unicode::to_nfc(name);
  // Points into `names`, which stays unchanged while the loop runs. With "é" wanted as one
  // character, a disk name of "e" plus a combining accent matches.
  const std::string* found = nullptr;
  for (const auto& candidate : *names) {
    // An ASCII name is its own NFC form, and it is not `name`, which is missing.
    if (is_ascii(candidate) || (found != nullptr && *found <= candidate)) continue;
    if (unicode::to_nfc(candidate) == wanted) found = &candidate;
  }
  return found != nullptr ? *found : name;
}

// `name` when it is in `folder` (or nothing else could stand for it), else its twin.
std::string on_disk_name(int folder, std::string name) {
  if (!may_have_twin(name)) return name;
  struct stat st;
  // Only a name that is really absent is worth a listing. On any other error the name goes back
  // unchanged and the caller's own call meets that error.
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return name;
  return twin_or_name(folder, name);
}

// A file opened for reading, when it is a regular file, made blocking again. Anything
// else is refused as no file: a folder with "is a directory", the rest as not there.
Result<UniqueFd, StoreError> regular_file(UniqueFd file, std::string_view path) {
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return fail(io_errno(errno));
  if (S_ISDIR(st.st_mode)) return fail(io_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) {
    return fail(io_kind(std::errc::no_such_file_or_directory, "not a regular file: " + std::string(path)));
  }
  // O_NONBLOCK served only to keep the open from waiting on a pipe. The other status flags are
  // read first so that clearing it leaves them alone.
  const int status = ::fcntl(file.get(), F_GETFL);
  if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return fail(io_errno(errno));
  return file;
}

// `done` means the kernel gave an answer, good or bad; the number beside it is then a descriptor
// or a negated errno.
enum class Kernel { done, unavailable };

// openat2 beneath `folder` with no link anywhere; `unavailable` when the
// kernel (or a sandbox in front of it) does not offer it.
std::pair<Kernel, int> kernel_open(int folder, const std::string& rel, int flags, mode_t mode) {
  if (!openat2_enabled.load(std::memory_order_relaxed)) return {Kernel::unavailable, 0};
  struct open_how how;
  // openat2 checks the whole structure, so fields not set below have to be zero.
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<std::uint64_t>(flags);
  // openat2 refuses a non-zero mode with EINVAL when the flags create nothing, where openat would
  // ignore it.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, folder, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return {Kernel::done, static_cast<int>(fd)};
    if (errno == EINTR) continue;
    // These two answers hold for the running kernel, so they switch the call off for the whole
    // process. EPERM leaves the flag alone, and the next open tries again.
    if (errno == ENOSYS || errno == E2BIG) {
      openat2_enabled.store(false, std::memory_order_relaxed);
      return {Kernel::unavailable, 0};
    }
    // A seccomp filter that does not know the call answers EPERM.
    if (errno == EPERM) return {Kernel::unavailable, 0};
    return {Kernel::done, -errno};
  }
}

// On Linux, opening a link with both O_DIRECTORY and O_NOFOLLOW fails with ENOTDIR, not ELOOP.
// That is why step_into asks is_link_at before it reports a plain "not a folder".
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One step of the component walk: the folder `wanted` inside `folder`, or its twin.
Result<UniqueFd, StoreError> step_into(int folder, const std::string& wanted, Missing missing,
                                    std::string_view whole) {
  std::string name = wanted;
  // Each flag allows its action once, so the loop cannot go on switching between seeking a twin
  // and creating the folder.
  bool twin_sought = false, made = false;
  for (;;) {
    int fd = ::openat(folder, name.c_str(), folder_flags);
    if (fd >= 0) return UniqueFd(fd);
    const int err = errno;
    if (err == EINTR) continue;
    if (err == ELOOP || (err == ENOTDIR && is_link_at(folder, name))) {
      return fail(symlink_refused(whole));
    }
    // The twin is sought before anything is created; otherwise Missing::create would put a second
    // folder beside one whose name differs only in normal form.
    if (err == ENOENT && !twin_sought && may_have_twin(wanted)) {
      twin_sought = true;
      name = twin_or_name(folder, wanted);
      if (name != wanted) continue;
    }
    if (err == ENOENT && missing == Missing::create && !made) {
      made = true;
      // `name` may still be a twin that vanished after it was found; a new folder takes the name
      // that was asked for.
      name = wanted;
      // EEXIST means someone else made the entry in the meantime; the next round opens it and
      // judges what it is.
      if (::mkdirat(folder, name.c_str(), 0755) != 0 && errno != EEXIST) {
        return fail(io_errno(errno));
      }
      // Syncs the containing folder, because the new entry is recorded there and not in the new
      // folder.
      if (auto synced = sync_fd(folder); !synced) return fail(synced.error());
      continue;
    }
    return fail(io_errno(err));
  }
}

// Opens the same folder again as a descriptor of its own, so the result can be owned and closed
// while the caller keeps `folder`.
Result<UniqueFd, StoreError> reopen(int folder) {
  int fd = ::openat(folder, ".", folder_flags);
  if (fd < 0) return fail(io_errno(errno));
  return UniqueFd(fd);
}

// The folder made of the first `count` segments, by the component walk.
Result<UniqueFd, StoreError> walk(int folder, const std::vector<std::string>& segments,
                               std::size_t count, Missing missing, std::string_view whole) {
  auto current = reopen(folder);
  if (!current) return current;
  for (std::size_t i = 0; i < count; ++i) {
    auto next = step_into(current->get(), segments[i], missing, whole);
    if (!next) return next;
    // The move closes the folder just left, so the walk does not pile up descriptors however deep
    // the path is.
    current = std::move(next);
  }
  return current;
}

Result<UniqueFd, StoreError> open_folder_segments(int folder, const std::vector<std::string>& segments,
                                               std::size_t count, Missing missing,
                                               std::string_view whole) {
  if (count == 0) return reopen(folder);
  // openat2 cannot make missing folders on the way, so Missing::create goes straight to the walk.
  if (missing == Missing::fail) {
    // Without O_NOFOLLOW: a link as the last folder would then be "not a
    // folder"; RESOLVE_NO_SYMLINKS refuses it as a link.
    auto [how, fd] = kernel_open(folder, joined(segments, count), folder_flags & ~O_NOFOLLOW, 0);
    // A missing name may be there in another normal form: the component walk finds it.
    if (how == Kernel::done && !(-fd == ENOENT && any_may_have_twin(segments, count))) {
      if (fd >= 0) return UniqueFd(fd);
      if (-fd == ELOOP) return fail(symlink_refused(whole));
      if (-fd == EXDEV) return fail(leaves_folder(whole));
      return fail(io_errno(-fd));
    }
  }
  return walk(folder, segments, count, missing, whole);
}

}  // namespace

bool is_symlink_refusal(const StoreError& error) {
  // Holds for a link met by openat2 and for one met in the walk, since both report ELOOP.
  return io_code_of(error) == std::error_code(ELOOP, std::generic_category());
}

Result<UniqueFd, StoreError> open_vault_folder(const std::filesystem::path& root) {
  // No O_NOFOLLOW here: the root may itself be reached through a link, and the refusal of links
  // starts beneath it.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(io_errno(errno));
  return UniqueFd(fd);
}

// An empty path, or one of slashes only, opens the vault folder itself again.
Result<UniqueFd, StoreError> open_folder_beneath(int folder, std::string_view path, Missing missing) {
  auto segments = segments_of(path);
  if (!segments) return fail(segments.error());
  return open_folder_segments(folder, *segments, segments->size(), missing, path);
}

Result<UniqueFd, StoreError> open_file_beneath(int folder, std::string_view path, int flags,
                                            mode_t mode) {
  auto segments = segments_of(path);
  if (!segments) return fail(segments.error());
  if (segments->empty()) {
    return fail(io_kind(std::errc::is_a_directory, "the vault root is a folder"));
  }
  // True for a plain read-only open. Only then is the result checked to be a regular file; opens
  // for writing, creating or with O_PATH are returned as they are.
  const bool reading = (flags & (O_ACCMODE | O_CREAT | O_DIRECTORY | O_PATH)) == O_RDONLY;
  // A named pipe would hold a reading open until a writer came.
  flags |= O_NOFOLLOW | O_CLOEXEC | (reading ? O_NONBLOCK : 0);
  const bool creating = (flags & O_CREAT) != 0;
  auto [how, fd] = kernel_open(folder, joined(*segments, segments->size()), flags, mode);
  // A missing name may be there in another normal form, save that of an item being
  // created, which takes the name given.
  const std::size_t sought = creating ? segments->size() - 1 : segments->size();
  // When "é/new.md" is being created, only "é" is looked at for a twin, and a missing "é" goes on
  // to the walk. Any other answer from the kernel is final.
  if (how == Kernel::done && !(-fd == ENOENT && any_may_have_twin(*segments, sought))) {
    if (fd >= 0) return reading ? regular_file(UniqueFd(fd), path) : UniqueFd(fd);
    if (-fd == ELOOP) return fail(symlink_refused(path));
    if (-fd == EXDEV) return fail(leaves_folder(path));
    return fail(io_errno(-fd));
  }
  // Missing folders are not created here, even with O_CREAT; they have to exist beforehand.
  auto parent = walk(folder, *segments, segments->size() - 1, Missing::fail, path);
  if (!parent) return fail(parent.error());
  const std::string name = creating ? segments->back() : on_disk_name(parent->get(), segments->back());
  for (;;) {
    // `flags` holds O_NOFOLLOW, so a link as the last segment gives ELOOP here just as it does
    // from openat2.
    int opened = ::openat(parent->get(), name.c_str(), flags, mode);
    if (opened >= 0) return reading ? regular_file(UniqueFd(opened), path) : UniqueFd(opened);
    if (errno == EINTR) continue;
    if (errno == ELOOP) return fail(symlink_refused(path));
    return fail(io_errno(errno));
  }
}

std::optional<std::pair<UniqueFd, struct stat>> open_regular_in(int folder, const std::string& name) {
  // Takes one plain name. A slash is refused because openat would resolve the folders before it,
  // following links among them.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
  int fd;
  do {
    fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  UniqueFd file(fd);
  struct stat st;
  // A missing file, a link, a folder and a failed call all give nullopt, so the caller cannot tell
  // them apart.
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::pair<UniqueFd, struct stat>(std::move(file), st);
}

Result<ParentAndName, StoreError> open_parent_beneath(int folder, std::string_view path,
                                                   Missing missing) {
  auto segments = segments_of(path);
  if (!segments) return fail(segments.error());
  if (segments->empty()) {
    return fail(io_kind(std::errc::invalid_argument, "the vault root has no parent"));
  }
  auto parent = open_folder_segments(folder, *segments, segments->size() - 1, missing, path);
  if (!parent) return fail(parent.error());
  // The name need not exist. With neither it nor a twin on disk it comes back as given, ready for
  // a caller that is about to create it.
  std::string name = on_disk_name(parent->get(), std::move(segments->back()));
  return ParentAndName{std::move(*parent), std::move(name)};
}

Result<std::optional<struct stat>, StoreError> stat_beneath(int folder, std::string_view path) {
  struct stat st;
  auto segments = segments_of(path);
  if (!segments) return fail(segments.error());
  if (segments->empty()) {
    if (::fstat(folder, &st) != 0) return fail(io_errno(errno));
    return std::optional<struct stat>(st);
  }
  auto parent = open_parent_beneath(folder, path);
  if (!parent) {
    const auto code = io_code_of(parent.error());
    // A missing folder on the way, or a file standing where a folder should be, means the item is
    // absent. Other failures, a refused link among them, stay errors.
    if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) {
      return std::optional<struct stat>();
    }
    return fail(parent.error());
  }
  // A link as the last segment is described as a link; its target is not looked at.
  if (::fstatat(parent->parent.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<struct stat>();
    return fail(io_errno(errno));
  }
  return std::optional<struct stat>(st);
}

Result<void, StoreError> rename_beneath(int folder, std::string_view from, std::string_view to,
                                     Replace replace, Synced synced) {
  // Opened before the target, so a missing source folder fails before any target folder is
  // created.
  auto source = open_parent_beneath(folder, from);
  if (!source) return fail(source.error());
  auto target = open_parent_beneath(folder, to, Missing::create);
  if (!target) return fail(target.error());
  if (replace == Replace::refused) {
    auto moved = rename_no_replace(source->parent.get(), source->name.c_str(), target->parent.get(),
                                       target->name.c_str());
    if (!moved) return fail(io_code(moved.error()));
  } else if (::renameat(source->parent.get(), source->name.c_str(), target->parent.get(),
                        target->name.c_str()) != 0) {
    return fail(io_errno(errno));
  }
  if (synced == Synced::none) return {};
  // The target's folder goes first, so the new name is forced to disk before the removal of the
  // old one.
  if (auto done = sync_fd(target->parent.get()); !done) return done;
  if (synced == Synced::target) return {};
  struct stat a, b;
  // Both descriptors may stand for one folder. Device and inode tell, and a rename within a folder
  // then needs no second sync.
  if (::fstat(source->parent.get(), &a) == 0 && ::fstat(target->parent.get(), &b) == 0 &&
      (a.st_dev != b.st_dev || a.st_ino != b.st_ino)) {
    return sync_fd(source->parent.get());
  }
  return {};
}

Result<std::optional<UniqueFd>, StoreError> open_folder_if_present(const std::filesystem::path& root,
                                                                std::string_view path) {
  auto folder = open_vault_folder(root);
  if (!folder) return fail(folder.error());
  auto opened = open_folder_beneath(folder->get(), path);
  if (!opened) {
    // Only a missing folder beneath the root gives an empty result. A missing root has already
    // failed above, and a file in the folder's place stays an error, unlike in stat_beneath.
    if (io_code_of(opened.error()) == std::errc::no_such_file_or_directory) return std::optional<UniqueFd>();
    return fail(opened.error());
  }
  return std::optional<UniqueFd>(std::move(*opened));
}

// Takes the name exactly as given, with no search for a twin, and describes a link itself.
Result<std::optional<struct stat>, StoreError> stat_at(int folder, const std::string& name) {
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return std::optional<struct stat>(st);
  if (errno == ENOENT) return std::optional<struct stat>();
  return fail(io_errno(errno));
}

Result<std::vector<std::string>, StoreError> list_folder(int folder) {
  auto names = ::nimbrel::fs::folder_names(folder);
  if (!names) return fail(io_code(names.error()));
  return std::move(*names);
}

// Works depth first, because a folder can be removed only once it is empty. A link is unlinked and
// not entered. Nothing is undone on failure, so children removed before it stay removed. Each
// level keeps a descriptor open while its children go.
Result<void, StoreError> remove_tree_at(int folder, const std::string& name) {
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(io_errno(errno));
  }
  if (S_ISDIR(st.st_mode)) {
    int fd = ::openat(folder, name.c_str(), folder_flags);
    if (fd < 0) return fail(io_errno(errno));
    UniqueFd inner(fd);
    auto names = list_folder(inner.get());
    if (!names) return fail(names.error());
    for (const auto& child : *names) {
      if (auto removed = remove_tree_at(inner.get(), child); !removed) return removed;
    }
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return fail(io_errno(errno));
    return {};
  }
  if (::unlinkat(folder, name.c_str(), 0) != 0) return fail(io_errno(errno));
  return {};
}

Result<std::string, StoreError> read_rest(int fd, std::size_t most) {
  std::string bytes;
  char block[16384];
  // Reads whole blocks until the total passes `most`, so the result may be up to 16384 bytes
  // longer than that. A size above `most` thus tells the caller there was too much: with a limit
  // of 100, a file of 213 bytes can come back whole. Reading starts at the descriptor's current
  // position, and at its end the result is empty.
  while (bytes.size() <= most) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_errno(errno));
    }
    bytes.append(block, static_cast<std::size_t>(n));
  }
  return bytes;
}

Result<void, StoreError> sync_fd(int fd) {
  while (system_calls().fsync(fd) != 0) {
    // Only an interrupted sync is tried again; any other error goes to the caller at once.
    if (errno != EINTR) return fail(io_errno(errno));
  }
  return {};
}

namespace detail {
// Switching it off sends later opens in the whole process through the component walk. kernel_open
// can also clear the flag itself, and only this call sets it again.
void set_openat2_enabled(bool enabled) { openat2_enabled.store(enabled, std::memory_order_relaxed); }
}  // namespace detail

}  // namespace nimbrel::vaultstore
