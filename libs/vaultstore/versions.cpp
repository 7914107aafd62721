/*
 * Keeps copies of text pages that are about to be replaced and deletes those that have grown too
 * old. keep_version hashes the page while copying it to a staging file, then renames that file to
 * the hash, which is known only once the last byte is read. purge_versions goes by last-write time
 * alone, which is why keeping the same content again has to renew it. PurgeGate holds the
 * last-purge time that writing threads share; a caller purges only after try_start returns true.
 */
#include "libs/vaultstore/versions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/disk_moves.h"
#include "libs/vaultstore/store_area.h"
#include "libs/vaultstore/system_calls.h"
#include "platform/base/ascii.h"
#include "platform/codec/ulid.h"
#include "platform/crypto/blake3.h"

namespace nimbrel::vaultstore {
namespace {

constexpr std::size_t copy_block = 65536;


// The staging file of one keep: removed unless it was renamed into the versions folder.
class StagingCopy {
 public:
  StagingCopy(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  // Not copyable: two objects holding one name would both remove the file.
  StagingCopy(const StagingCopy&) = delete;
  StagingCopy& operator=(const StagingCopy&) = delete;
  ~StagingCopy() {
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  }
  const std::string& name() const { return name_; }
  void release() { name_.clear(); }

 private:
  // Borrowed, not closed here: keep_version declares the folder's descriptor earlier, so it is
  // still open when this object is destroyed.
  int folder_;
  std::string name_;
};

Result<void, StoreError> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  // write may take fewer bytes than asked, so the loop goes on from where it stopped; an
  // interrupted call is simply repeated.
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_errno(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Copies `source` into `target` while hashing it; flushes and closes `target`.
Result<contracts::ContentHash, StoreError> copy_and_hash(int source, UniqueFd target) {
  crypto::Blake3Hasher hasher;
  std::vector<std::uint8_t> block(copy_block);
  for (;;) {
    const ssize_t n = ::read(source, block.data(), block.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_errno(errno));
    }
    const auto size = static_cast<std::size_t>(n);
    hasher.update(std::span<const std::uint8_t>(block.data(), size));
    if (auto written = write_all(target.get(), block.data(), size); !written) return fail(written.error());
  }
  // Flushed before keep_version renames the file, so that a hash in the versions folder does not
  // name bytes that are still unwritten.
  if (auto synced = sync_fd(target.get()); !synced) return fail(synced.error());
  // release gives up ownership first, so the descriptor is not closed a second time on return.
  // EINTR is accepted because the data has already been flushed.
  if (::close(target.release()) != 0 && errno != EINTR) return fail(io_errno(errno));
  return contracts::content_hash_of(hasher.finalize());
}

}  // namespace

bool keeps_versions_of(std::string_view path) {
  // Only the last segment counts, so a dot in a folder name makes no extension: "a.md/notes" gives
  // false, "a/notes.MD" true and "a/.md" false.
  const std::size_t slash = path.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = segment.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = segment.substr(dot + 1);
  return equals_ignore_ascii_case(extension, "md") || equals_ignore_ascii_case(extension, "txt");
}

Result<contracts::ContentHash, StoreError> keep_version(const std::filesystem::path& root,
                                                        std::string_view path) {
  auto vault = open_vault_folder(root);
  if (!vault) return fail(vault.error());
  auto source = open_file_beneath(vault->get(), path, O_RDONLY);
  if (!source) return fail(source.error());
  auto staging = open_folder_beneath(vault->get(), staging_folder, Missing::create);
  if (!staging) return fail(staging.error());
  auto versions = open_folder_beneath(vault->get(), versions_folder, Missing::create);
  if (!versions) return fail(versions.error());

  const std::string name = codec::Ulid::generate().to_string() + ".version";
  auto target = open_file_beneath(staging->get(), name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!target) return fail(target.error());
  StagingCopy copy(staging->get(), name);
  auto hash = copy_and_hash(source->get(), std::move(*target));
  if (!hash) return fail(hash.error());

  const std::string hex(hash->as_str());
  auto moved = rename_no_replace(staging->get(), name.c_str(), versions->get(), hex.c_str());
  if (moved) {
    copy.release();
    return *hash;
  }
  // Whether this returns or goes on, `copy` still holds its name, so its destructor removes the
  // staging file.
  if (moved.error() != std::errc::file_exists) return fail(io_code(moved.error()));
  // The same content was kept before: it starts its 30 days afresh.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  if (::utimensat(versions->get(), hex.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(io_errno(errno));
  }
  return *hash;
}

Result<std::size_t, StoreError> purge_versions(const std::filesystem::path& root, Clock::time_point now) {
  auto versions = open_folder_if_present(root, versions_folder);
  if (!versions) return fail(versions.error());
  if (!*versions) return 0;
  const int fd = (*versions)->get();
  auto names = list_folder(fd);
  if (!names) return fail(names.error());
  std::size_t count = 0;
  for (const auto& name : *names) {
    auto st = stat_at(fd, name);
    if (!st) return fail(st.error());
    if (!*st) continue;  // gone meanwhile
    if (age_of(now, file_stat_of(**st).modified) <= version_max_age) continue;
    if (::unlinkat(fd, name.c_str(), 0) != 0) return fail(io_errno(errno));
    ++count;
  }
  return count;
}

bool PurgeGate::try_start(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Test and update share one lock, so of two writes arriving together only one starts a purge. As
  // the time is stored up front, a purge that fails is not tried again until the interval has
  // passed.
  if (now < last_ || now - last_ < version_purge_interval) return false;
  last_ = now;
  return true;
}

Clock::time_point PurgeGate::last_purge() const {
  std::lock_guard lock(mutex_);
  return last_;
}

}  // namespace nimbrel::vaultstore
