#include "libs/vaultstore/store_cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/disk_moves.h"
#include "libs/vaultstore/store_area.h"
#include "platform/codec/ulid.h"
#include "platform/log/log.h"

namespace nimbrel::vaultstore {
namespace {

constexpr std::string_view log_target = "vaultstore::store";
constexpr auto thirty_days = std::chrono::seconds(2592000);
constexpr auto one_day = std::chrono::seconds(86400);

// The open folder at `path`, or none when it does not exist.
Result<std::optional<UniqueFd>, StoreError> open_if_present(const std::filesystem::path& root,
                                                         std::string_view path) {
  auto folder = open_vault_folder(root);
  if (!folder) return fail(folder.error());
  auto opened = open_folder_beneath(folder->get(), path);
  if (!opened) {
    if (io_code_of(opened.error()) == std::errc::no_such_file_or_directory) {
      return std::optional<UniqueFd>();
    }
    return fail(opened.error());
  }
  return std::optional<UniqueFd>(std::move(*opened));
}

void warn_leftover(std::string_view vault, std::string_view folder, const std::string& name,
                   const StoreError& error) {
  const std::string path = std::string(folder) + "/" + name;
  log::warn(log_target, "leftover not removed",
            {{"vault", vault}, {"path", path}, {"error", io_text(error)}});
}

// The entry's own metadata; none when it went away meanwhile.
Result<std::optional<struct stat>, StoreError> entry_stat(int folder, const std::string& name) {
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return std::optional<struct stat>(st);
  }
  if (errno == ENOENT) return std::optional<struct stat>();
  return fail(io_errno(errno));
}

// How long before `now` a time lies; 0 for a time after it.
Clock::duration age_of(Clock::time_point now, FileTime when) {
  const auto then = std::chrono::time_point_cast<Clock::duration>(when);
  return then >= now ? Clock::duration::zero() : now - then;
}

// Removes one entry, logging and skipping a failure; whether it went.
bool remove_leftover(int folder, const std::string& name, std::string_view vault,
                     std::string_view folder_path) {
  auto removed = remove_tree_at(folder, name);
  if (removed) return true;
  if (io_code_of(removed.error()) == std::errc::no_such_file_or_directory) return false;
  warn_leftover(vault, folder_path, name, removed.error());
  return false;
}

}  // namespace

Result<std::size_t, StoreError> clear_staging(const std::filesystem::path& root,
                                           std::string_view vault) {
  auto staging = open_if_present(root, staging_folder);
  if (!staging) return fail(staging.error());
  if (!*staging) return 0;
  const int fd = (*staging)->get();
  auto names = list_folder(fd);
  if (!names) return fail(names.error());
  std::size_t count = 0;
  for (const auto& name : *names) {
    if (name == "chunks") {
      auto st = entry_stat(fd, name);
      if (st && *st && S_ISDIR((*st)->st_mode)) continue;
    }
    if (remove_leftover(fd, name, vault, staging_folder)) ++count;
  }
  return count;
}

Result<std::size_t, StoreError> purge_trash(const std::filesystem::path& root, Clock::time_point now,
                                         std::string_view vault) {
  auto trash = open_if_present(root, trash_folder);
  if (!trash) return fail(trash.error());
  if (!*trash) return 0;
  const int fd = (*trash)->get();
  auto names = list_folder(fd);
  if (!names) return fail(names.error());
  std::size_t count = 0;
  for (const auto& name : *names) {
    FileTime when;
    if (auto id = codec::Ulid::parse(name)) {
      when = FileTime(std::chrono::milliseconds(id->timestamp_ms()));
    } else {
      auto st = entry_stat(fd, name);
      if (!st) {
        warn_leftover(vault, trash_folder, name, st.error());
        continue;
      }
      if (!*st) continue;
      when = file_stat_of(**st).modified;
    }
    if (age_of(now, when) <= thirty_days) continue;
    if (remove_leftover(fd, name, vault, trash_folder)) ++count;
  }
  return count;
}

Result<std::size_t, StoreError> clear_stale_staged_chunks(const std::filesystem::path& root,
                                                       Clock::time_point now,
                                                       std::string_view vault) {
  auto chunks = open_if_present(root, staged_chunks_folder);
  if (!chunks) return fail(chunks.error());
  if (!*chunks) return 0;
  const int fd = (*chunks)->get();
  auto names = list_folder(fd);
  if (!names) return fail(names.error());
  std::size_t count = 0;
  for (const auto& name : *names) {
    if (!name.ends_with(".part")) {
      auto st = entry_stat(fd, name);
      if (!st) {
        warn_leftover(vault, staged_chunks_folder, name, st.error());
        continue;
      }
      if (!*st || age_of(now, file_stat_of(**st).modified) <= one_day) continue;
    }
    if (remove_leftover(fd, name, vault, staged_chunks_folder)) ++count;
  }
  return count;
}

}  // namespace nimbrel::vaultstore
