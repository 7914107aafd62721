#pragma once
// Short texts worked out from a file (a digest of it, say), kept in a small cache file under
// the file's identity: its device, inode, size and modification time. A file that is
// replaced or changed gets another identity, so a stale text is never found for it.
//
// The cache file holds one "identity text" line per entry, the newest last. It is only a
// cache: every failure to read or write it is the same as no entry.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::fs {

// "device inode size seconds.nanoseconds" of the open file; none when fstat fails.
std::optional<std::string> file_identity(int fd);

// The text last kept under `identity`, if any.
std::optional<std::string> cached_text(const std::filesystem::path& cache, std::string_view identity);

// Keeps `text` (no line breaks or spaces) under `identity`, and at most `keep` entries in
// all, the oldest going first. The cache's folder is made when missing; the file is replaced
// atomically, mode 0600.
void cache_text(const std::filesystem::path& cache, std::string_view identity, std::string_view text,
                std::size_t keep = 8);

}  // namespace nimbrel::fs
