#include "libs/vaultstore/store_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/system_calls.h"
#include "platform/log/log.h"

namespace nimbrel::vaultstore {
namespace {

constexpr std::string_view open_mark = "open\n";

enum class Locked { yes, held_elsewhere, refused };

// The errors of a file system that has no locks to give, not of a lock held elsewhere.
bool locks_refused(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS; }

struct Attempt {
  Locked locked = Locked::yes;
  int refusal = 0;  // the errno of Locked::refused
};

Result<Attempt, StoreError> try_lock(int fd) {
  while (system_calls().flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EWOULDBLOCK) return Attempt{Locked::held_elsewhere};
    if (locks_refused(error)) return Attempt{Locked::refused, error};
    return fail(io_errno(error));
  }
  return Attempt{};
}

}  // namespace

Result<StoreLock, StoreError> StoreLock::take(int root_fd, const std::filesystem::path& root,
                                              std::chrono::milliseconds wait) {
  auto fd = open_file_beneath(root_fd, store_lock_file, O_RDWR | O_CREAT, 0600);
  if (!fd) return fail(fd.error());
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto got = try_lock(fd->get());
    if (!got) return fail(got.error());
    if (got->locked == Locked::yes) break;
    if (got->locked == Locked::refused) {
      // Refusing the copy would take away one that worked before it was locked; the user is
      // told, in the log, what is given up.
      log::warn(store_log_target, "the copy's file system refuses locks: two programs opening it are not kept apart",
                {{"copy", root.string()}, {"error", io_text(io_errno(got->refusal))}});
      break;
    }
    if (std::chrono::steady_clock::now() >= until) {
      return fail(io_kind(std::errc::device_or_resource_busy,
                          "the copy in " + root.string() + " is open in another data folder or program"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  char head[open_mark.size()] = {};
  ssize_t n = 0;
  do n = ::pread(fd->get(), head, sizeof head, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) return fail(io_errno(errno));
  const bool unclean = n > 0;
  // Said on disk before the store changes anything, so a kill from here on is seen.
  const ssize_t written = ::pwrite(fd->get(), open_mark.data(), open_mark.size(), 0);
  if (written < 0) return fail(io_errno(errno));
  // A short write of five bytes is a disk with no room for them.
  if (written != static_cast<ssize_t>(open_mark.size())) return fail(io_errno(ENOSPC));
  if (::fdatasync(fd->get()) != 0) return fail(io_errno(errno));
  return StoreLock(std::move(*fd), unclean);
}

// Closing the one descriptor lets go of the lock.
StoreLock::~StoreLock() {
  if (!fd_ || !open_completed_ || keep_unclean_) return;
  // Emptied and synced, so that a power cut after the close does not read as a crash; a
  // failure here only costs the next open a rescan.
  if (::ftruncate(fd_.get(), 0) == 0) (void)::fdatasync(fd_.get());
}

}  // namespace nimbrel::vaultstore
