/*
 * Wraps open and fstat so that a failing call comes back as its errno in an error_code, and an
 * opened descriptor as an owning FileDescriptor.
 */
#include "platform/log/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace nimbrel::log {

Result<FileDescriptor, std::error_code> open_for_append(const std::filesystem::path& path) {
  int fd;
  do {
    // O_APPEND puts each write at the current end of the file; mode 0600 keeps a newly created log
    // private to its owner.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(std::error_code(errno, std::system_category()));
  return FileDescriptor(fd);
}

Result<std::uint64_t, std::error_code> file_size(const FileDescriptor& file) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(std::error_code(errno, std::system_category()));
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace nimbrel::log
