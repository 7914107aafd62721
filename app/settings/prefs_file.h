#pragma once
// prefs.json on disk: the durable writer, and the loader that state construction calls.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app/settings/prefs.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"

namespace nimbrel::app {

inline constexpr std::string_view prefs_log_target = "nimbrel_lib::prefs";

// Writes the whole record to `path` (see json_file.h). A record that cannot be serialised is
// the internal error "json: " and the writer's text, and no file is touched.
Result<void, ShellError> write_prefs(const std::filesystem::path& path, const Prefs& prefs);

// A prefs.json that could not be read and was moved aside.
struct BrokenPrefs {
  std::string reason;            // "io: ..." or "json: ..." with the reader's position
  std::filesystem::path kept_as;  // "prefs.json.broken-{UTC time}" beside it
};

struct LoadedPrefs {
  Prefs prefs;
  std::optional<BrokenPrefs> broken;
};

// Reads prefs.json of the application data folder. A missing file gives the defaults and
// nothing is created. A file that cannot be read or does not decode is renamed, intact, to
// "prefs.json.broken-{UTC time}" (never over an earlier kept copy), a warning is logged, and
// the defaults are used, so that a damaged file neither stops the start nor is overwritten
// by the next write. Fails (internal, "io: ...") only when such a file cannot be moved aside.
Result<LoadedPrefs, ShellError> load_prefs(
    const std::filesystem::path& data_dir,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace nimbrel::app
