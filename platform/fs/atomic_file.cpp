#include "platform/fs/atomic_file.h"
#include "platform/fs/last_error.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel::fs {
namespace {

Result<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

namespace {

// To the end of the file, at most `max_size` bytes; closes `fd`.
Result<std::optional<std::string>, std::error_code> read_to_end(int fd, std::uint64_t max_size) {
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto error = last_error();
      ::close(fd);
      return fail(error);
    }
    if (n == 0) break;
    if (static_cast<std::uint64_t>(n) > max_size - content.size()) {
      ::close(fd);
      return fail(std::make_error_code(std::errc::file_too_large));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

}  // namespace

Result<std::optional<std::string>, std::error_code> read_file_if_exists(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(last_error());
  }
  return read_to_end(fd, std::numeric_limits<std::uint64_t>::max());
}

Result<std::optional<std::string>, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                                      std::uint64_t max_size) {
  // Not blocking on open: a FIFO put in the file's place would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(last_error());
  }
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    const auto error = stated ? std::make_error_code(std::errc::invalid_argument) : last_error();
    ::close(fd);
    return fail(error);
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_size) {
    ::close(fd);
    return fail(std::make_error_code(std::errc::file_too_large));
  }
  return read_to_end(fd, max_size);
}

Result<void, std::error_code> sync_directory(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_error());
  int rc = ::fsync(fd);
  std::error_code err = rc == 0 ? std::error_code{} : last_error();
  ::close(fd);
  if (err) return fail(err);
  return {};
}

Result<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                    std::string_view bytes,
                                                    const AtomicWriteOptions& options) {
  std::filesystem::path temp = target;
  temp += options.temp_suffix;
  // The bytes always go to a file made here and now, with its mode from the start: a
  // leftover under the temporary name (from a failed write, or a link someone placed there)
  // is removed, never opened, so nothing else ever shares or widens what is written.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return fail(last_error());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  static_cast<mode_t>(options.mode));
  if (fd < 0) return fail(last_error());

  auto written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = fail(last_error());
  if (::close(fd) != 0 && written) written = fail(last_error());
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = fail(last_error());
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  return sync_directory(target.parent_path());
}

}  // namespace nimbrel::fs
