#pragma once
// Opening the log file for appending, and its length.
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/base/result.h"
#include "platform/fs/unique_fd.h"

namespace nimbrel::log {

using FileDescriptor = fs::UniqueFd;

// Opens `path` for appending, creating it when missing.
Result<FileDescriptor, std::error_code> open_for_append(const std::filesystem::path& path);

// The current length of the open file.
Result<std::uint64_t, std::error_code> file_size(const FileDescriptor& file);

}  // namespace nimbrel::log
