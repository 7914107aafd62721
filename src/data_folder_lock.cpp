/*
 * Holds an exclusive flock on a file in the data folder for as long as the object owns the
 * descriptor. Acquiring makes the folder, opens the file and tries the lock once; moving hands the
 * descriptor on, and -1 marks an object that owns nothing.
 */
#include "src/data_folder_lock.h"

#include "platform/fs/private_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace nimbrel::program {

Result<DataFolderLock, app::ShellError> DataFolderLock::acquire(const std::filesystem::path& folder) {
  if (auto made = fs::make_private_folder(folder); !made) return fail(app::ShellError::from_io_error(made.error()));
  const auto path = folder / data_folder_lock_name;
  // O_CLOEXEC closes the descriptor at exec, so a program started from this one doesn't inherit
  // the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(app::ShellError::from_io_error(std::error_code(errno, std::generic_category())));
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      return fail(app::ShellError::unavailable("the application data folder " + folder.string() +
                                               " is in use by another Nimbrel process; try again once it has ended"));
    }
    return fail(app::ShellError::from_io_error(std::error_code(error, std::generic_category())));
  }
  return DataFolderLock(fd);
}

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
  if (this != &other) {
    // The lock already held is released before the other one is taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

}  // namespace nimbrel::program
