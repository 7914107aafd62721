/*
 * Reads whole files and replaces them through a staging file, using plain system calls so that
 * each error code reaches the caller. place_file depends on its order: write_all, then mode and
 * sync, then close, then rename, then the folder's sync. read_whole_file and read_mode supply the
 * bytes and permission bits that a caller may hand to it.
 */
#include "app/updates/file_swap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/atomic_file.h"
#include "platform/fs/last_error.h"
#include "platform/fs/unique_fd.h"

namespace nimbrel::app::updates {
namespace {

using fs::last_error;

}  // namespace

// write() may take fewer bytes than offered, so the span shrinks by what was taken and the loop
// goes on with the rest. An interrupted call is repeated with the same bytes. Empty input succeeds
// without a call.
Result<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Both paths must be on the same filesystem, since rename() does not work across filesystems.
Result<void, std::error_code> place_file(const std::filesystem::path& target, const std::filesystem::path& staging,
                                         std::span<const std::uint8_t> bytes, mode_t mode) {
  // The steps run in a lambda so that every early return meets the one cleanup below, after the
  // descriptor has been closed.
  const auto written = [&]() -> Result<void, std::error_code> {
    // A leftover staging file is truncated and reused, but a symbolic link in its place makes the
    // open fail. A newly created file stays private to its owner until fchmod.
    fs::UniqueFd fd(::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return fail(last_error());
    if (auto done = write_all(fd.get(), bytes); !done) return done;
    // Exactly the mode asked for, whatever the umask.
    if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) return fail(last_error());
    // Closing explicitly lets its error be reported before the rename; release() keeps the
    // destructor from closing the same number again.
    if (::close(fd.release()) != 0) return fail(last_error());
    if (::rename(staging.c_str(), target.c_str()) != 0) return fail(last_error());
    return {};
  }();
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(staging, ignored);
    return written;
  }
  // The rename is a change to the folder, so it needs a sync of its own to survive a power cut. A
  // bare file name has an empty parent, which stands for the current folder.
  return fs::sync_directory(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path());
}

Result<mode_t, std::error_code> read_mode(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(last_error());
  // The mask drops the file type and keeps the permission bits together with set-user-ID,
  // set-group-ID and sticky.
  return static_cast<mode_t>(info.st_mode & 07777);
}

Result<FileBytes, std::error_code> read_whole_file(const std::filesystem::path& path) {
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(last_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(last_error());
  FileBytes out;
  out.mode = info.st_mode & 07777;
  // The size only saves reallocations; reading continues to the end of the file even if it has
  // grown or shrunk since fstat.
  out.bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    if (got == 0) break;
    out.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

}  // namespace nimbrel::app::updates
