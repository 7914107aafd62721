#include "libs/vaultstore/copy_keeper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/store_area.h"
#include "platform/base/ascii.h"
#include "platform/codec/ulid.h"

namespace nimbrel::vaultstore {
namespace {

// The record's name in the settings folder.
constexpr std::string_view keeper_name = copy_keeper_file.substr(settings_folder.size() + 1);
// An id is short: anything longer is no record of ours, and is read no further.
constexpr std::size_t longest_record = 256;

Result<std::optional<std::string>, StoreError> read_keeper_at(int root_fd) {
  auto file = open_file_beneath(root_fd, copy_keeper_file, O_RDONLY);
  if (!file) {
    if (is_missing(file.error())) return std::optional<std::string>();
    return fail(file.error());
  }
  auto bytes = read_rest(file->get(), longest_record);
  if (!bytes) return fail(bytes.error());
  // A record that holds no data folder's id (empty, cut short by a crash while it was written,
  // or changed by hand) names no one: the copy is taken as unkept.
  const std::string_view id = ascii_trim(*bytes);
  if (!codec::Ulid::parse(id)) return std::optional<std::string>();
  return std::optional<std::string>(std::string(id));
}

Result<void, StoreError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_errno(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void, StoreError> compare(const std::optional<std::string>& recorded, const std::filesystem::path& root,
                                 std::string_view keeper) {
  if (recorded && *recorded != keeper) return fail(kept_elsewhere(root));
  return {};
}

}  // namespace

StoreError kept_elsewhere(const std::filesystem::path& root) {
  return io_kind(std::errc::operation_not_permitted,
                 "the folder " + root.string() +
                     " is the copy another data folder keeps of its vault (another account, or this one restored "
                     "elsewhere): make a copy of the same vault in another folder");
}

Result<std::optional<std::string>, StoreError> read_copy_keeper(const std::filesystem::path& root) {
  auto folder = open_vault_folder(root);
  if (!folder) {
    if (is_missing(folder.error())) return std::optional<std::string>();
    return fail(folder.error());
  }
  return read_keeper_at(folder->get());
}

Result<void, StoreError> check_copy_keeper(int root_fd, const std::filesystem::path& root, std::string_view keeper) {
  auto recorded = read_keeper_at(root_fd);
  if (!recorded) return fail(recorded.error());
  return compare(*recorded, root, keeper);
}

Result<void, StoreError> claim_copy(int root_fd, const std::filesystem::path& root, std::string_view keeper) {
  auto recorded = read_keeper_at(root_fd);
  if (!recorded) return fail(recorded.error());
  if (*recorded) return compare(*recorded, root, keeper);

  auto folder = open_folder_beneath(root_fd, settings_folder);
  if (!folder) return fail(folder.error());
  const std::string name(keeper_name);
  // Made under its own name only where that is still free, which every file system can do
  // (a FAT or exFAT stick has neither an exclusive rename nor hard links): two first opens
  // cannot both win. A crash while it is written leaves a record that names no one, which the
  // next open replaces, as it does one that holds no id.
  for (int attempt = 0;; ++attempt) {
    auto file = open_file_beneath(folder->get(), name, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (file) {
      const std::string line = std::string(keeper) + "\n";
      auto written = write_all(file->get(), line);
      if (written) written = sync_fd(file->get());
      if (!written) {
        ::unlinkat(folder->get(), name.c_str(), 0);
        return written;
      }
      return sync_fd(folder->get());
    }
    if (io_code_of(file.error()) != std::errc::file_exists) return fail(file.error());
    auto theirs = read_keeper_at(root_fd);
    if (!theirs) return fail(theirs.error());
    if (*theirs) return compare(*theirs, root, keeper);
    if (attempt > 0) return fail(file.error());
    if (::unlinkat(folder->get(), name.c_str(), 0) != 0 && errno != ENOENT) return fail(io_errno(errno));
  }
}

Result<void, StoreError> release_copy(const std::filesystem::path& root, std::string_view keeper) {
  auto folder = open_vault_folder(root);
  if (!folder) {
    if (is_missing(folder.error())) return {};
    return fail(folder.error());
  }
  auto recorded = read_keeper_at(folder->get());
  if (!recorded) return fail(recorded.error());
  if (!*recorded || **recorded != keeper) return {};
  auto settings = open_folder_beneath(folder->get(), settings_folder);
  if (!settings) return fail(settings.error());
  const std::string name(keeper_name);
  if (::unlinkat(settings->get(), name.c_str(), 0) != 0 && errno != ENOENT) return fail(io_errno(errno));
  return sync_fd(settings->get());
}

}  // namespace nimbrel::vaultstore
