#pragma once
// Durable replacement of a whole file: the new bytes go to a temporary file
// beside the target, which is synced, renamed over the target, and then the
// folder is synced, so a crash leaves either the old or the new file. The temporary file is
// always created anew, with its mode, never reused.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/base/result.h"

namespace nimbrel::fs {

struct AtomicWriteOptions {
  // Permission bits of the new file (the umask still applies on creation).
  unsigned mode = 0644;
  // Suffix of the temporary file's name, appended to the target's file name.
  std::string_view temp_suffix = ".tmp";
};

// Writes `bytes` to `target` as described above. On failure the target is
// untouched and the temporary file removed.
Result<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                    std::string_view bytes,
                                                    const AtomicWriteOptions& options = {});

// The whole content of a file; none when it does not exist.
Result<std::optional<std::string>, std::error_code> read_file_if_exists(const std::filesystem::path& path);

// The whole content of a regular file, none when it does not exist. A link is not followed
// (ELOOP), and anything but a regular file (a FIFO, a device) is refused with invalid_argument
// without being read; above `max_size` bytes the read fails with file_too_large.
Result<std::optional<std::string>, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                                      std::uint64_t max_size);

// fsync of a folder, so that a rename or a new entry in it survives a power loss.
Result<void, std::error_code> sync_directory(const std::filesystem::path& folder);

}  // namespace nimbrel::fs
