#pragma once
// The application's own JSON files (prefs.json, vaults.json): written whole and pretty to
// "<name>.tmp" beside the target (prefs.json.tmp), synced, renamed over the target, and the
// folder synced, so that a crash leaves either the old file or the new one.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/json/error.h"

namespace nimbrel::app {

// Temporary files of these writes end in "json.tmp": the target's name plus this suffix.
inline constexpr std::string_view json_temp_suffix = ".tmp";
// Permission bits of the written files (the umask still applies): the owner's alone, as the
// settings name the user's servers, profiles and copies.
inline constexpr unsigned json_file_mode = 0600;

// Creates the target's folder with its missing parents, then replaces the target with
// `text`. Failures are internal errors "io: " and the system's text; the old target stays.
Result<void, ShellError> write_text_file_durably(const std::filesystem::path& target,
                                                 std::string_view text);

// A record's text (json::to_text) written as above; a record that could not be written (a
// text that is not UTF-8) is the internal error "json: " and the writer's text, and touches
// no file.
Result<void, ShellError> write_json_file(const std::filesystem::path& target,
                                         const Result<std::string, json::Error>& text);

}  // namespace nimbrel::app
