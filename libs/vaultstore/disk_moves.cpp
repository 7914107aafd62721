/*
 * Stages new content in a file of its own and renames it onto its target, and turns stat results
 * into the store's sizes and times. A StagedFile goes through create, write as often as needed,
 * finish, then move_into_place, which hands its root and path to the free function that does the
 * rename. placed_ records whether that rename was made, and the destructor removes the staged file
 * only when it was not.
 */
#include "libs/vaultstore/disk_moves.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "libs/vaultstore/store_area.h"
#include "platform/codec/ulid.h"

namespace nimbrel::vaultstore {

ClampedFileTime file_time_of(const struct timespec& time) {
  // The ends are whole milliseconds, so that a clamped time kept in the index (in
  // milliseconds) reads back as itself.
  constexpr std::int64_t per_ms = 1'000'000;
  constexpr std::int64_t last = std::numeric_limits<FileTime::rep>::max() / per_ms * per_ms;
  constexpr std::int64_t per_second = 1'000'000'000;
  const std::int64_t seconds = time.tv_sec;
  // The limit is compared as seconds and rest before anything is multiplied, since the product
  // could overflow. last is 9223372036854000000, so the latest time let through is second
  // 9223372036 with 854000000 nanoseconds.
  if (seconds > last / per_second || (seconds == last / per_second && time.tv_nsec > last % per_second)) {
    return {FileTime(FileTime::duration(last)), true};
  }
  // tv_nsec lies in [0, 1e9), so the earliest time within range has seconds of -last/1e9.
  if (seconds < -last / per_second) return {FileTime(FileTime::duration(-last)), true};
  return {FileTime(FileTime::duration(seconds * per_second + time.tv_nsec)), false};
}

FileStat file_stat_of(const struct stat& st) {
  return FileStat{static_cast<std::uint64_t>(st.st_size), file_time_of(st.st_mtim).time};
}

Result<FileStat, StoreError> move_into_place(const std::filesystem::path& root,
                                          std::string_view staged, std::string_view path, Synced synced,
                                          bool* renamed) {
  if (path.find_first_not_of('/') == std::string_view::npos) {
    return fail(io_other("target has no parent"));
  }
  auto folder = open_vault_folder(root);
  if (!folder) return fail(folder.error());
  // The staged side is opened first, so a staging folder that cannot be opened fails the move
  // before missing target folders are created.
  auto source = open_parent_beneath(folder->get(), staged);
  if (!source) return fail(source.error());
  auto target = open_parent_beneath(folder->get(), path, Missing::create);
  if (!target) return fail(target.error());
  if (::renameat(source->parent.get(), source->name.c_str(), target->parent.get(), target->name.c_str()) != 0) {
    return fail(io_errno(errno));
  }
  if (renamed) *renamed = true;
  if (synced != Synced::none) {
    if (auto done = sync_fd(target->parent.get()); !done) return fail(done.error());
  }
  struct stat st;
  if (::fstatat(target->parent.get(), target->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(io_errno(errno));
  }
  return file_stat_of(st);
}

Result<void, StoreError> sync_folder(const std::filesystem::path& root, std::string_view path) {
  auto folder = open_vault_folder(root);
  if (!folder) return fail(folder.error());
  if (path.empty()) return sync_fd(folder->get());
  auto inner = open_folder_beneath(folder->get(), path);
  if (!inner) return fail(inner.error());
  return sync_fd(inner->get());
}

Result<StagedFile, StoreError> StagedFile::create(const std::filesystem::path& root) {
  auto folder = open_vault_folder(root);
  if (!folder) return fail(folder.error());
  auto staging = open_folder_beneath(folder->get(), staging_folder, Missing::create);
  if (!staging) return fail(staging.error());
  const std::string name = codec::Ulid::generate().to_string() + ".part";
  auto fd = open_file_beneath(staging->get(), name, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (!fd) return fail(fd.error());
  return StagedFile(root, std::string(staging_folder) + "/" + name, std::move(*fd));
}

// The source is marked as placed, so its destructor returns at once; otherwise it would unlink the
// file that now belongs to the new object.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : root_(std::move(other.root_)),
      path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      placed_(std::exchange(other.placed_, true)) {}

StagedFile::~StagedFile() {
  if (placed_) return;
  fd_ = UniqueFd();
  auto folder = open_vault_folder(root_);
  if (!folder) return;
  if (auto parent = open_parent_beneath(folder->get(), path_)) {
    ::unlinkat(parent->parent.get(), parent->name.c_str(), 0);
  }
}

// A large staged file has its pages sent to the disk window by window as it grows, so that
// the disk writes while the bytes still arrive and the sync at the end waits on the last
// window, not on the whole file.
constexpr off_t write_behind = 8 << 20;

Result<void, StoreError> StagedFile::write(std::span<const std::uint8_t> bytes) {
  if (!fd_) return fail(io_errno(EBADF));
  const auto total = static_cast<off_t>(bytes.size());
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_errno(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  // The file offset is now end, and it was end - total before the call. Going from 7 MiB to 10 MiB
  // crosses the 8 MiB mark, so from is 0 and the first 8 MiB are sent; the 2 MiB beyond wait for a
  // later call or the sync.
  if (const off_t end = ::lseek(fd_.get(), 0, SEEK_CUR); end / write_behind != (end - total) / write_behind) {
    const off_t from = (end - total) / write_behind * write_behind;
    // Only a start: a failure here shows again at the sync, which alone makes the file safe.
    (void)::sync_file_range(fd_.get(), from, end / write_behind * write_behind - from, SYNC_FILE_RANGE_WRITE);
  }
  return {};
}

Result<void, StoreError> StagedFile::finish() {
  if (!fd_) return fail(io_errno(EBADF));
  if (auto synced = sync_fd(fd_.get()); !synced) return synced;
  // release() gives up the descriptor before close, so that UniqueFd does not close it a second
  // time. EINTR counts as closed because Linux frees the descriptor even then. A later write or
  // finish finds fd_ empty and returns EBADF.
  if (::close(fd_.release()) != 0 && errno != EINTR) return fail(io_errno(errno));
  return {};
}

Result<FileStat, StoreError> StagedFile::move_into_place(std::string_view target, Synced synced, bool* renamed) {
  bool moved = false;
  auto placed = vaultstore::move_into_place(root_, path_, target, synced, &moved);
  // Taken from the rename and not from the result: when the folder's sync fails after the rename,
  // the staged name is already gone and there is nothing to remove.
  placed_ = moved;
  if (renamed) *renamed = moved;
  return placed;
}

}  // namespace nimbrel::vaultstore
