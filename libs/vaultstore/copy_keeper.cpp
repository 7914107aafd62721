#include "libs/vaultstore/copy_keeper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/store_area.h"
#include "platform/base/ascii.h"
#include "platform/codec/ulid.h"
#include "platform/fs/rename_no_replace.h"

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
  // An empty record (a write cut short before its rename could not leave one, but a user's
  // editor might) names no data folder: the copy is taken as unkept.
  const std::string_view id = ascii_trim(*bytes);
  if (id.empty()) return std::optional<std::string>();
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
  // Written whole under a name of its own, then given the record's name only where that is
  // still free: a crash leaves no half record, and two first opens cannot both win.
  const std::string temp = std::string(keeper_name) + "." + codec::Ulid::generate().to_string() + ".tmp";
  {
    auto file = open_file_beneath(folder->get(), temp, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!file) return fail(file.error());
    const std::string line = std::string(keeper) + "\n";
    auto written = write_all(file->get(), line);
    if (written) written = sync_fd(file->get());
    if (!written) {
      ::unlinkat(folder->get(), temp.c_str(), 0);
      return written;
    }
  }
  const std::string name(keeper_name);
  auto moved = fs::rename_no_replace(folder->get(), temp.c_str(), folder->get(), name.c_str());
  if (!moved && moved.error() == std::errc::file_exists) {
    auto theirs = read_keeper_at(root_fd);
    if (!theirs || *theirs) {
      ::unlinkat(folder->get(), temp.c_str(), 0);
      if (!theirs) return fail(theirs.error());
      return compare(*theirs, root, keeper);
    }
    // An empty record names no one: it is replaced.
    if (::renameat(folder->get(), temp.c_str(), folder->get(), name.c_str()) == 0) {
      moved = {};
    } else {
      moved = fail(std::error_code(errno, std::generic_category()));
    }
  }
  if (!moved) {
    ::unlinkat(folder->get(), temp.c_str(), 0);
    return fail(io_code(moved.error()));
  }
  return sync_fd(folder->get());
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
