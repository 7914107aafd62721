/*
 * Carries out the restore of a view-only copy in two halves: blocking file moves built on POSIX
 * calls, and a coroutine that runs them on the client's pool. One diff drives both halves, so its
 * changed files are first moved out and then fetched again. A move tries a rename first and falls
 * back to a synced copy followed by removal of the source. Names already taken in the trash lead
 * to the next numbered name, never to a replaced file.
 */
#include "libs/syncclient/client/restore_view_only.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "libs/syncclient/client/conflict_copy.h"
#include "libs/syncclient/client/local_entry.h"
#include "libs/syncclient/client/view_only_drift.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/last_error.h"
#include "platform/fs/rename_no_replace.h"
#include "platform/fs/unique_fd.h"
#include "platform/runtime/blocking_pool.h"

namespace nimbrel::syncclient {
namespace {

namespace stdfs = std::filesystem;

// A write may take fewer bytes than asked, so the pointer and the remaining size advance until
// nothing is left; a call interrupted by a signal is repeated.
Result<void, std::error_code> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(fs::last_error());
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// Reads up to 65536 bytes a round until read gives 0: a file of 100000 bytes goes over as 65536
// and then 34464.
Result<void, std::error_code> copy_content(int from, int to) {
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(fs::last_error());
    }
    if (got == 0) return {};
    if (auto put = write_all(to, buffer.data(), static_cast<std::size_t>(got)); !put) return put;
  }
}

// Copy, sync of the copy and of its folder; the caller removes the copy when this fails.
Result<void, std::error_code> durable_copy(int from, const struct stat& source, const stdfs::path& to) {
  fs::UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, source.st_mode & 07777));
  if (!target) return fail(fs::last_error());
  if (auto copied = copy_content(from, target.get()); !copied) return copied;
  if (::fsync(target.get()) != 0) return fail(fs::last_error());
  // Closed by hand because the destructor could not report an error; release() gives up ownership
  // first, so the descriptor is not closed twice.
  if (::close(target.release()) != 0) return fail(fs::last_error());
  return fs::sync_directory(to.parent_path());
}

// Empty segments are dropped: "/a//b/" gives "a" and "b", and an empty path gives none.
std::vector<std::string> segments(std::string_view vault_path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= vault_path.size()) {
    std::size_t end = vault_path.find('/', start);
    if (end == std::string_view::npos) end = vault_path.size();
    if (end > start) out.emplace_back(vault_path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The folders from `folder` up to `top`, each of which may have been made for this move: their
// entries must last before a source that was copied into them is removed.
Result<void, std::error_code> sync_folders(stdfs::path folder, const stdfs::path& top) {
  for (;;) {
    if (auto synced = fs::sync_directory(folder); !synced) return synced;
    // The second test ends the climb at the file system root, whose parent is itself, should `top`
    // never be met.
    if (folder == top || !folder.has_relative_path()) return {};
    folder = folder.parent_path();
  }
}

// lstat does not follow links, so a dangling symlink also counts as a taken name.
bool something_at(const stdfs::path& path) {
  struct stat ignored {};
  return ::lstat(path.c_str(), &ignored) == 0;
}

}  // namespace

Result<void, std::error_code> copy_then_remove(const stdfs::path& from, const stdfs::path& to) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symlink, so its target is
  // never copied in its place.
  fs::UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!source) return fail(fs::last_error());
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return fail(fs::last_error());
  if (!S_ISREG(info.st_mode)) return fail(std::make_error_code(std::errc::invalid_argument));
  auto copied = durable_copy(source.get(), info, to);
  if (copied) {
    if (::unlink(from.c_str()) == 0) return {};
    // The error is kept before the cleanup below, whose own unlink may change errno.
    copied = fail(fs::last_error());
  }
  // Only a file that this call made is removed: O_EXCL refused any that was there before.
  if (copied.error() != std::errc::file_exists) ::unlink(to.c_str());
  return copied;
}

Result<stdfs::path, std::error_code> move_into_trash(const stdfs::path& root, const stdfs::path& trash,
                                                     std::string_view vault_path, const RenameFile& rename) {
  std::vector<std::string> parts = segments(vault_path);
  const std::string name = parts.empty() ? std::string("file") : parts.back();
  stdfs::path source = root;
  for (const std::string& part : parts) source /= part;
  stdfs::path folder = trash;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder /= parts[i];

  std::error_code failed;
  stdfs::create_directories(folder, failed);
  if (failed) return fail(failed);

  stdfs::path target = folder / name;
  // The plain name is tried first, then numbers from 2: "a.txt", "a.txt (2)", "a.txt (3)". The
  // look only saves attempts; the move itself decides whether the name is free.
  for (unsigned n = 2;; ++n) {
    if (!something_at(target)) {
      auto moved = rename ? rename(source, target) : fs::rename_no_replace(source, target);
      if (moved) return target;
      // Taken since the look: the next number. Any other failure: across file systems, say.
      if (moved.error() != std::errc::file_exists) {
        // The copy syncs `folder` itself, so this starts one level up. With trash /t/r and vault
        // path a/b/c.txt, it syncs /t/r/a, /t/r and /t.
        if (auto synced = sync_folders(folder.parent_path(), trash.parent_path()); !synced) return fail(synced.error());
        auto copied = copy_then_remove(source, target);
        if (copied) return target;
        if (copied.error() != std::errc::file_exists) return fail(copied.error());
      }
    }
    target = folder / (name + " (" + std::to_string(n) + ")");
  }
}

SyncTask<RestoreReport> restore_view_only(SyncClient& client, stdfs::path trash, RenameFile rename) {
  auto guard = co_await client.cycle_lock.lock();
  if (!guard) co_return fail(SyncError::local_state("cycle lock: cancelled"));

  if (auto scanned = co_await client.store->rescan(client.vault); !scanned) {
    co_return fail(SyncError::local_store(std::move(scanned.error())));
  }
  auto diff = co_await diff_with_server(client);
  if (!diff) co_return fail(std::move(diff.error()));

  RestoreReport report;
  for (const auto* list : {&diff->changed, &diff->added}) {
    for (const std::string& path : *list) {
      // The references stay valid because this coroutine's frame holds what they name while it
      // waits for the job.
      auto job = [root = client.root, &trash, &path, &rename] { return move_into_trash(root, trash, path, rename); };
      auto moved = co_await client.pool->run(std::move(job));
      // Two layers of failure: the outer result is the pool's, the inner one the move's own.
      if (!moved) co_return fail(SyncError::local_state("move task: " + moved.error().message()));
      if (!*moved) co_return fail(SyncError::io(moved->error()));
      ++report.moved;
    }
  }

  if (auto scanned = co_await client.store->rescan(client.vault); !scanned) {
    co_return fail(SyncError::local_store(std::move(scanned.error())));
  }
  RecordBatch batch;
  CycleReport counters;
  // Added files are left out, having no synced base to return to. With 2 changed, 1 added and 3
  // removed, 3 files move and at most 5 are fetched.
  for (const auto* list : {&diff->changed, &diff->removed}) {
    for (const std::string& path : *list) {
      auto got = co_await download_file(client, path, batch, counters);
      if (!got) co_return fail(std::move(got.error()));
      if (*got) ++report.downloaded;
    }
  }
  if (auto recorded = co_await client.sync_state.record_files(std::move(batch)); !recorded) {
    co_return fail(std::move(recorded.error()));
  }

  if (auto missing = client.restore_paths.lock()) (**missing).clear();
  // The conflict copies went to the trash with the other local files: their records go too,
  // or every status until the next cycle names copies that are no longer in the folder.
  auto left = co_await prune_conflicts(client);
  if (!left) co_return fail(std::move(left.error()));
  client.update_status([n = *left](SyncStatus& s) {
    s.conflicts = n;
    if (n == 0 && s.state == CopyState::conflict) s.state = CopyState::synced;
  });
  co_await count_view_only_drift(client);
  co_return report;
}

}  // namespace nimbrel::syncclient
