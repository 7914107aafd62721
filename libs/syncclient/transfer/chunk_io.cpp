/*
 * Reads file chunks out of a vault folder and keeps fetched ones in a staging folder beneath the
 * same root, one file per chunk, named by its hash. Readers return bytes only after hashing them,
 * and give an empty optional when the chunk cannot be had from that place; an error means that the
 * file system failed. Writers fill a part file and rename it, so a chunk's name does not appear
 * before its last byte is written.
 */
#include "libs/syncclient/transfer/chunk_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "libs/syncclient/http/vault_api.h"
#include "libs/vaultstore/beneath.h"
#include "platform/codec/ulid.h"

namespace nimbrel::syncclient {

namespace {

using contracts::StoreError;

// A path that runs through a regular file gives ENOTDIR; that counts as missing too, since nothing
// can exist below a file.
bool is_missing(const StoreError& e) {
  const auto* io = std::get_if<StoreError::Io>(&e.value);
  return io && (io->code == std::errc::no_such_file_or_directory || io->code == std::errc::not_a_directory);
}

// Call it straight after the failed system call, before another call can overwrite errno.
StoreError os_error() { return StoreError::io(std::error_code(errno, std::system_category())); }

// Reads up to `size` bytes at `offset`; fewer when the file ends first.
Result<std::string, StoreError> read_at(int fd, std::uint64_t offset, std::uint64_t size) {
  // The whole size is allocated up front, so callers must bound it first.
  std::string out(size, '\0');
  std::size_t done = 0;
  // pread may return less than asked without being at the end of the file; only a result of 0 ends
  // the loop early.
  while (done < size) {
    auto n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

// A regular file beneath the root, for reading; none when it is not there.
Result<std::optional<vaultstore::UniqueFd>, StoreError> open_for_reading(const std::filesystem::path& root,
                                                                      std::string_view path) {
  auto folder = vaultstore::open_vault_folder(root);
  if (!folder) return is_missing(folder.error()) ? Result<std::optional<vaultstore::UniqueFd>, StoreError>(std::nullopt)
                                                 : fail(std::move(folder.error()));
  // Without O_NONBLOCK, opening a named pipe that has no writer would hang.
  auto file = vaultstore::open_file_beneath(folder->get(), path, O_RDONLY | O_NONBLOCK);
  if (!file) {
    if (is_missing(file.error()) || vaultstore::is_symlink_refusal(file.error())) return std::nullopt;
    return fail(std::move(file.error()));
  }
  return std::optional<vaultstore::UniqueFd>(std::move(*file));
}

std::string staged_path(const contracts::ContentHash& hash) { return std::string(STAGED_CHUNKS) + "/" + hash.as_str(); }

}  // namespace

// The file may have been edited since the offset was recorded. A file that is gone, now too short
// or different in content is therefore an ordinary empty result, not an error.
Result<std::optional<std::string>, StoreError> read_chunk_at(const std::filesystem::path& root, std::string_view path,
                                                            std::uint64_t offset, std::uint64_t size,
                                                            const contracts::ContentHash& expected) {
  if (size > MAX_CHUNK_BYTES) return std::nullopt;
  auto file = open_for_reading(root, path);
  if (!file) return fail(std::move(file.error()));
  if (!*file) return std::nullopt;
  auto bytes = read_at((*file)->get(), offset, size);
  if (!bytes) return fail(std::move(bytes.error()));
  if (bytes->size() != size || contracts::hash_bytes(*bytes) != expected) return std::nullopt;
  return std::optional<std::string>(std::move(*bytes));
}

Result<std::optional<std::string>, StoreError> read_staged_chunk(const std::filesystem::path& root,
                                                                const contracts::ContentHash& hash) {
  auto file = open_for_reading(root, staged_path(hash));
  if (!file) return fail(std::move(file.error()));
  if (!*file) return std::nullopt;
  // One byte beyond the largest chunk shows a file that cannot be one.
  auto bytes = read_at((*file)->get(), 0, MAX_CHUNK_BYTES + 1);
  if (!bytes) return fail(std::move(bytes.error()));
  // Both tests are needed in this order: an oversized read holds only the file's beginning, so its
  // hash would say nothing about the whole.
  if (bytes->size() <= MAX_CHUNK_BYTES && contracts::hash_bytes(*bytes) == hash) {
    return std::optional<std::string>(std::move(*bytes));
  }
  // A copy that fails the check must go, because keep_checked_chunk leaves an existing file as it
  // is and would never replace it. Failures to delete are ignored; the caller gets no chunk either
  // way.
  if (auto folder = vaultstore::open_vault_folder(root)) {
    if (auto dir = vaultstore::open_folder_beneath(folder->get(), STAGED_CHUNKS)) {
      ::unlinkat(dir->get(), hash.as_str().c_str(), 0);
    }
  }
  return std::nullopt;
}

Result<void, StoreError> keep_fetched_chunk(const std::filesystem::path& root, const contracts::ContentHash& hash,
                                            const std::string& bytes) {
  auto got = contracts::hash_bytes(bytes);
  if (got != hash) return fail(StoreError{StoreError::HashMismatch{hash, got}});
  return keep_checked_chunk(root, hash, bytes);
}

// The caller must have matched the bytes to the hash already; nothing here does.
Result<void, StoreError> keep_checked_chunk(const std::filesystem::path& root, const contracts::ContentHash& hash,
                                            const std::string& bytes) {
  auto folder = vaultstore::open_vault_folder(root);
  if (!folder) return fail(std::move(folder.error()));
  auto dir = vaultstore::open_folder_beneath(folder->get(), STAGED_CHUNKS, vaultstore::Missing::create);
  if (!dir) return fail(std::move(dir.error()));
  const std::string name = hash.as_str();
  struct stat st{};
  // An existing regular file is kept without reading it, and only its times are set to now. A link
  // or folder under that name is refused instead of replaced.
  if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(StoreError::io(std::make_error_code(std::errc::file_exists)));
    ::utimensat(dir->get(), name.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
    return {};
  }
  // The fresh id keeps two writers of one chunk out of each other's part file, and staying in the
  // same folder lets the rename replace the name in one step.
  const std::string part = name + "." + codec::Ulid::generate().to_string() + ".part";
  int fd = ::openat(dir->get(), part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error());
  vaultstore::UniqueFd file(fd);
  // write may take only part of the bytes, so the loop goes on from where it stopped; an empty
  // chunk skips it and leaves an empty file.
  for (std::size_t done = 0; done < bytes.size();) {
    auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error());
    }
    done += static_cast<std::size_t>(n);
  }
  // Not synced: a staged copy is a cache that is hashed again before use, so one torn by a
  // crash is only deleted, and a sync per chunk would make the disk wait on every one.
  file = vaultstore::UniqueFd();
  if (::renameat(dir->get(), part.c_str(), dir->get(), name.c_str()) != 0) {
    // Saved first, since the unlink may change errno.
    auto e = os_error();
    ::unlinkat(dir->get(), part.c_str(), 0);
    return fail(std::move(e));
  }
  return {};
}

}  // namespace nimbrel::syncclient
