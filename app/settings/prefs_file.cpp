/*
 * Loads and saves the settings. Loading has three outcomes: a missing file gives defaults, a file
 * that decodes gives its record, and anything else leaves a reason and falls through to one shared
 * exit, which renames the file before defaults are handed out. Saving replaces the whole file
 * through the JSON writer, so that rename has to come first.
 */
#include "app/settings/prefs_file.h"

#include <string_view>
#include <system_error>

#include "app/settings/data_paths.h"
#include "app/settings/json_file.h"
#include "platform/codec/rfc3339.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/rename_no_replace.h"
#include "platform/log/log.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app {
namespace {

// "20250102T030405Z": sorts by time and needs no quoting in a shell.
std::string compact_utc(std::chrono::system_clock::time_point now) {
  // Flooring drops the fraction: 03:04:05.678 becomes "2025-01-02T03:04:05Z", then
  // "20250102T030405Z" once dashes and colons are erased.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  std::string text = codec::format_rfc3339(codec::UtcTime(seconds), codec::FractionDigits::none);
  std::erase(text, '-');
  std::erase(text, ':');
  return text;
}

// Renames within the same folder, trying the plain time first, then "-2", "-3" and so on up to
// "-1000". Only a name already taken leads to another attempt.
Result<std::filesystem::path, std::error_code> keep_aside(const std::filesystem::path& file,
                                                          std::chrono::system_clock::time_point now) {
  const std::string base = file.filename().string() + ".broken-" + compact_utc(now);
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    std::string name = base;
    if (attempt > 1) name += "-" + std::to_string(attempt);
    const auto target = file.parent_path() / name;
    auto moved = fs::rename_no_replace(file, target);
    if (moved) {
      // The folder is synced so that the new name lasts through a crash. A failed sync is returned
      // as an error although the rename has happened.
      if (auto synced = fs::sync_directory(file.parent_path()); !synced) return fail(synced.error());
      return target;
    }
    if (moved.error() != std::errc::file_exists) return fail(moved.error());
  }
  return fail(std::make_error_code(std::errc::file_exists));
}

}  // namespace

Result<void, ShellError> write_prefs(const std::filesystem::path& path, const Prefs& prefs) {
  return write_json_file(path, prefs.serialize());
}

Result<LoadedPrefs, ShellError> load_prefs(const std::filesystem::path& data_dir,
                                           std::chrono::system_clock::time_point now) {
  const auto path = prefs_path(data_dir);
  std::string reason;
  // Two layers: an error means the read failed, an empty optional means there is no file.
  auto content = nimbrel::fs::read_file_if_exists(path);
  if (!content) {
    reason = "io: " + content.error().message();
  } else if (!*content) {
    return LoadedPrefs{};
  } else if (!unicode::is_valid_utf8(**content)) {
    reason = "io: stream did not contain valid UTF-8";
  } else {
    auto prefs = Prefs::deserialize(**content);
    if (prefs) return LoadedPrefs{std::move(*prefs), std::nullopt};
    reason = "json: " + prefs.error().message();
  }

  // The next change writes prefs.json whole: move the user's file out of its way first.
  auto kept = keep_aside(path, now);
  if (!kept) {
    log::error(prefs_log_target, "settings file unreadable and not moved aside",
               {{"path", path.native()}, {"error", reason}, {"move", kept.error().message()}});
    return fail(ShellError::from_io_error(kept.error()));
  }
  log::warn(prefs_log_target, "settings file unreadable; kept aside, defaults used",
            {{"error", reason}, {"kept", kept->native()}});
  // The warning above still reads both values, so they are moved only here.
  return LoadedPrefs{Prefs{}, BrokenPrefs{std::move(reason), std::move(*kept)}};
}

}  // namespace nimbrel::app
