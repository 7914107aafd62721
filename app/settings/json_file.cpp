/*
 * Both writers end in one path: create the folder, then replace the file atomically. The JSON
 * entry point only checks first that serialising succeeded, so mode, temporary suffix and error
 * mapping are shared.
 */
#include "app/settings/json_file.h"

#include <system_error>

#include "platform/fs/atomic_file.h"

namespace nimbrel::app {
Result<void, ShellError> write_text_file_durably(const std::filesystem::path& target,
                                                 std::string_view text) {
  // A bare name such as "prefs.json" has an empty parent, which names no folder to create, so the
  // step is skipped.
  if (const auto folder = target.parent_path(); !folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail(ShellError::from_io_error(error));
  }
  fs::AtomicWriteOptions options;
  options.mode = json_file_mode;
  options.temp_suffix = json_temp_suffix;
  if (auto written = fs::write_file_atomically(target, text, options); !written) {
    return fail(ShellError::from_io_error(written.error()));
  }
  return {};
}

Result<void, ShellError> write_json_file(const std::filesystem::path& target,
                                         const Result<std::string, json::Error>& text) {
  if (!text) return fail(ShellError::internal("json: " + text.error().reason));
  return write_text_file_durably(target, *text);
}

}  // namespace nimbrel::app
