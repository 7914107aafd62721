#include "libs/vaultstore/store_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/store_area.h"
#include "libs/vaultstore/system_calls.h"
#include "platform/codec/ulid.h"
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

// This program as an unlocked holder's file names it: its host and its process.
std::string holder_text() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return std::string(host) + "\n" + std::to_string(::getpid()) + "\n";
}

// Whether the holder's file names a program that ended: one of this host whose process is
// gone. Any other, or one that cannot be read, is taken as still open.
bool holder_ended(int settings, const std::string& name) {
  auto file = open_file_beneath(settings, name, O_RDONLY);
  if (!file) return false;
  char bytes[320] = {};
  ssize_t n = 0;
  do n = ::pread(file->get(), bytes, sizeof bytes - 1, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  const std::string_view text(bytes, static_cast<std::size_t>(n));
  const std::size_t line = text.find('\n');
  if (line == std::string_view::npos) return false;
  const std::string own = holder_text();
  if (text.substr(0, line + 1) != std::string_view(own).substr(0, own.find('\n') + 1)) return false;
  const std::string_view pid_text = text.substr(line + 1, text.find('\n', line + 1) - line - 1);
  long pid = 0;
  for (const char c : pid_text) {
    if (c < '0' || c > '9' || pid > 1'000'000'000) return false;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Whether another program holds the copy unlocked; the files of holders that ended are
// removed on the way.
bool others_hold(int settings, const std::string& own) {
  auto names = list_folder(settings);
  // Unlisted: taken as held, which costs the next open a rescan at most.
  if (!names) return true;
  bool held = false;
  for (const std::string& name : *names) {
    if (!name.starts_with(store_holder_prefix) || name == own) continue;
    if (holder_ended(settings, name)) {
      ::unlinkat(settings, name.c_str(), 0);
      continue;
    }
    held = true;
  }
  return held;
}

Result<void, StoreError> mark_open(int fd) {
  const ssize_t written = ::pwrite(fd, open_mark.data(), open_mark.size(), 0);
  if (written < 0) return fail(io_errno(errno));
  // A short write of five bytes is a disk with no room for them.
  if (written != static_cast<ssize_t>(open_mark.size())) return fail(io_errno(ENOSPC));
  if (::fdatasync(fd) != 0) return fail(io_errno(errno));
  return {};
}

}  // namespace

Result<StoreLock, StoreError> StoreLock::take(int root_fd, const std::filesystem::path& root,
                                              std::chrono::milliseconds wait) {
  auto settings = open_folder_beneath(root_fd, settings_folder);
  if (!settings) return fail(settings.error());
  auto fd = open_file_beneath(root_fd, store_lock_file, O_RDWR | O_CREAT, 0600);
  if (!fd) return fail(fd.error());
  std::string holder;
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
      // Named before the mark says "open", so that a close of another holder from here on
      // sees this one and leaves the mark.
      holder = std::string(store_holder_prefix) + codec::Ulid::generate().to_string();
      auto file = open_file_beneath(settings->get(), holder, O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (!file) return fail(file.error());
      const std::string text = holder_text();
      if (::write(file->get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        const int error = errno;
        ::unlinkat(settings->get(), holder.c_str(), 0);
        return fail(io_errno(error ? error : ENOSPC));
      }
      break;
    }
    if (std::chrono::steady_clock::now() >= until) {
      return fail(io_kind(std::errc::device_or_resource_busy,
                          "the copy in " + root.string() + " is open in another data folder or program"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // From here on the lock's own destructor takes the holder's file away again.
  StoreLock lock(std::move(*fd), std::move(*settings), std::move(holder));
  char head[open_mark.size()] = {};
  ssize_t n = 0;
  do n = ::pread(lock.fd_.get(), head, sizeof head, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) return fail(io_errno(errno));
  lock.found_unclean_ = n > 0;
  // Said on disk before the store changes anything, so a kill from here on is seen.
  if (auto marked = mark_open(lock.fd_.get()); !marked) return fail(marked.error());
  return lock;
}

// Closing the one descriptor lets go of the lock.
StoreLock::~StoreLock() {
  if (!fd_) return;
  if (open_completed_ && !keep_unclean_ && !others_hold(settings_.get(), holder_)) {
    // Emptied and synced, so that a power cut after the close does not read as a crash; a
    // failure here only costs the next open a rescan.
    if (::ftruncate(fd_.get(), 0) == 0) (void)::fdatasync(fd_.get());
    // An unlocked holder that named itself while this one looked keeps its mark: it wrote
    // "open" after naming itself, or is seen here and gets it back.
    if (shared() && others_hold(settings_.get(), holder_)) (void)mark_open(fd_.get());
  }
  if (shared()) ::unlinkat(settings_.get(), holder_.c_str(), 0);
}

}  // namespace nimbrel::vaultstore
