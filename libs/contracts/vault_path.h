#pragma once
// Vault-relative paths: "/"-separated segments with no leading "/", in Unicode NFC, at most
// 1024 bytes, each segment 1 to 255 bytes, and usable as file names on Windows too. The
// empty path names the vault root. Every path read from outside passes normalize_path
// before use; the other helpers take paths that have.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "libs/contracts/path_error.h"
#include "platform/base/result.h"

namespace nimbrel::contracts {

inline constexpr std::size_t MAX_PATH_BYTES = 1024;
inline constexpr std::size_t MAX_SEGMENT_BYTES = 255;

// The path in NFC when it passes every rule, else the first rule it breaks. Text that is
// not valid UTF-8 names no file on Windows: NotPortable, carrying the first segment that
// holds such bytes (each ill-formed sequence shown as U+FFFD).
Result<std::string, PathError> normalize_path(std::string_view path);
Result<std::string, PathError> normalize_path(std::string&& path);
inline Result<std::string, PathError> normalize_path(const char* path) {
  return normalize_path(std::string_view(path));
}

// True when `path` is `prefix` or lies below it; every path lies within the empty prefix.
bool is_within(std::string_view path, std::string_view prefix) noexcept;

// The normalised path of `name` inside `dir`; the joined text passes the full rules, so a
// name holding "/" adds several segments and an empty name is an EmptySegment.
Result<std::string, PathError> join_path(std::string_view dir, std::string_view name);

// The last non-empty segment; none for the empty path or one of "/" only.
std::optional<std::string> file_name(std::string_view path);

// The file-system path of a vault path below a copy's root folder.
std::filesystem::path to_os_path(const std::filesystem::path& root, std::string_view path);

// True when the path is or lies below a top-level folder that keeps dot-files: this
// program's private area ".nimbrel" or another program's settings folder (".obsidian",
// ".stfolder", ".stversions").
bool is_in_settings_folder(std::string_view path) noexcept;

// The store's own files inside the private area: ".nimbrel/index.db" and its companions,
// and everything under ".nimbrel/versions" and ".nimbrel/tmp".
bool is_store_internal(std::string_view path) noexcept;

}  // namespace nimbrel::contracts
