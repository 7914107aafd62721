#pragma once
// Putting a whole program file in place so that a crash at any moment leaves either the old
// or the new file, complete and executable: the bytes go to a staging file beside the
// target with the mode given, are synced, renamed over the target, and the folder is synced.
// The running image is never written into.
#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "platform/base/result.h"

namespace nimbrel::app::updates {

// On failure the target is untouched and the staging file removed.
Result<void, std::error_code> place_file(const std::filesystem::path& target, const std::filesystem::path& staging,
                                         std::span<const std::uint8_t> bytes, mode_t mode);

// The whole file and its permission bits.
struct FileBytes {
  std::string bytes;
  mode_t mode = 0;
};
Result<FileBytes, std::error_code> read_whole_file(const std::filesystem::path& path);

// write() until every byte is out.
Result<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes);

// The permission bits of a file.
Result<mode_t, std::error_code> read_mode(const std::filesystem::path& path);

std::span<const std::uint8_t> as_bytes(std::string_view text);

}  // namespace nimbrel::app::updates
