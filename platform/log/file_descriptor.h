#pragma once
// An owned POSIX file descriptor, closed when dropped.
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/base/result.h"

namespace nimbrel::log {

class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens `path` for appending, creating it when missing.
Result<FileDescriptor, std::error_code> open_for_append(const std::filesystem::path& path);

// The current length of the open file.
Result<std::uint64_t, std::error_code> file_size(const FileDescriptor& file);

}  // namespace nimbrel::log
