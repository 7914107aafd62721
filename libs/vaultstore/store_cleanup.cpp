/*
 * Sweeps the staging folder, the trash and the staged chunks along one path: open the folder
 * beneath the vault root, list its names, decide name by name from a ULID or a last-write time,
 * and hand what is due to remove_leftover. An absent folder ends a sweep with 0, and a failed open
 * or listing ends it with the error. Past the listing, trouble with one entry never stops the
 * loop. The counts hold only entries that really went.
 */
#include "libs/vaultstore/store_cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/disk_moves.h"
#include "libs/vaultstore/io_error.h"
#include "libs/vaultstore/store_area.h"
#include "platform/codec/ulid.h"
#include "platform/log/log.h"

namespace nimbrel::vaultstore {
namespace {

constexpr auto thirty_days = std::chrono::seconds(2592000);
constexpr auto one_day = std::chrono::seconds(86400);

void warn_leftover(std::string_view vault, std::string_view folder, const std::string& name,
                   const StoreError& error) {
  const std::string path = std::string(folder) + "/" + name;
  log::warn(store_log_target, "leftover not removed",
            {{"vault", vault}, {"path", path}, {"error", io_text(error)}});
}

// Removes one entry, logging and skipping a failure; whether it went.
bool remove_leftover(int folder, const std::string& name, std::string_view vault,
                     std::string_view folder_path) {
  auto removed = remove_tree_at(folder, name);
  if (removed) return true;
  // Already gone: nothing is left to warn about, and it isn't counted, since this call did not
  // remove it.
  if (io_code_of(removed.error()) == std::errc::no_such_file_or_directory) return false;
  warn_leftover(vault, folder_path, name, removed.error());
  return false;
}

// Whether a staged entry may be a live write of another program: made or written within
// staged_live_limit of `now`. One that cannot be looked at is left for a later open.
bool maybe_live(int folder, const std::string& name, Clock::time_point now) {
  // Only the part before the first dot is parsed, so "{ulid}.part" gives its creation time. A
  // young ULID settles it without a stat. An old one does not, as the file may still be written
  // to: created 30 hours ago but written 1 hour ago, it is 3600 s old by the check below and
  // stays.
  if (auto id = codec::Ulid::parse(std::string_view(name).substr(0, name.find('.')))) {
    if (age_of(now, FileTime(std::chrono::milliseconds(id->timestamp_ms()))) <= staged_live_limit) return true;
  }
  auto st = stat_at(folder, name);
  if (!st || !*st) return true;
  return age_of(now, file_stat_of(**st).modified) <= staged_live_limit;
}

}  // namespace

Result<std::size_t, StoreError> clear_staging(const std::filesystem::path& root,
                                           std::string_view vault, std::optional<Clock::time_point> shared_at) {
  auto staging = open_folder_if_present(root, staging_folder);
  if (!staging) return fail(staging.error());
  if (!*staging) return 0;
  const int fd = (*staging)->get();
  auto names = list_folder(fd);
  if (!names) return fail(names.error());
  std::size_t count = 0;
  for (const auto& name : *names) {
    // Spared only when it is a folder, because clear_stale_staged_chunks sweeps that one by its
    // own rules. A plain file of this name is treated like the other entries.
    if (name == "chunks") {
      auto st = stat_at(fd, name);
      if (st && *st && S_ISDIR((*st)->st_mode)) continue;
    }
    if (shared_at && maybe_live(fd, name, *shared_at)) continue;
    if (remove_leftover(fd, name, vault, staging_folder)) ++count;
  }
  return count;
}

Result<std::size_t, StoreError> purge_trash(const std::filesystem::path& root, Clock::time_point now,
                                         std::string_view vault) {
  auto trash = open_folder_if_present(root, trash_folder);
  if (!trash) return fail(trash.error());
  if (!*trash) return 0;
  const int fd = (*trash)->get();
  auto names = list_folder(fd);
  if (!names) return fail(names.error());
  std::size_t count = 0;
  for (const auto& name : *names) {
    FileTime when;
    // A ULID name dates the entry without a stat. At 31 days it is 2678400 s old, over the 2592000
    // s limit, and goes; at exactly 30 days it stays.
    if (auto id = codec::Ulid::parse(name)) {
      when = FileTime(std::chrono::milliseconds(id->timestamp_ms()));
    } else {
      auto st = stat_at(fd, name);
      if (!st) {
        warn_leftover(vault, trash_folder, name, st.error());
        continue;
      }
      // Gone since the listing: no warning, no count.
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
                                                       std::string_view vault, bool shared) {
  auto chunks = open_folder_if_present(root, staged_chunks_folder);
  if (!chunks) return fail(chunks.error());
  if (!*chunks) return 0;
  const int fd = (*chunks)->get();
  auto names = list_folder(fd);
  if (!names) return fail(names.error());
  std::size_t count = 0;
  for (const auto& name : *names) {
    // Unshared, a ".part" name goes at once, whatever its age and without a stat. Shared, it must
    // pass the one-day limit like the rest: written an hour ago, 3600 s is within 86400 s and it
    // stays.
    if (shared || !name.ends_with(".part")) {
      auto st = stat_at(fd, name);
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
