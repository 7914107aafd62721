#pragma once
// One process at a time works on an application data folder: whoever runs on it holds an
// exclusive lock on the file "nimbrel.lock" inside it until it ends.
#include <filesystem>
#include <string_view>

#include "app/errors/shell_error.h"
#include "platform/base/result.h"

namespace nimbrel::program {

inline constexpr std::string_view data_folder_lock_name = "nimbrel.lock";

class DataFolderLock {
 public:
  // Takes the lock without waiting, creating the folder and the lock file when missing.
  // Held by another process: unavailable, naming the folder. Other failures: internal "io: ...".
  static Result<DataFolderLock, app::ShellError> acquire(const std::filesystem::path& folder);

  DataFolderLock(DataFolderLock&& other) noexcept;
  DataFolderLock& operator=(DataFolderLock&& other) noexcept;
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;
  ~DataFolderLock();  // releases the lock

 private:
  explicit DataFolderLock(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace nimbrel::program
