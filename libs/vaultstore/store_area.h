#pragma once
// The store's own working area inside a vault copy, as vault paths. None of it
// is ever indexed, listed or synced.
#include <filesystem>
#include <string_view>

namespace nimbrel::vaultstore {

inline constexpr std::string_view settings_folder = ".nimbrel";
// Staged writes, "{ulid}.part"; cleared at every open but for `chunks`.
inline constexpr std::string_view staging_folder = ".nimbrel/tmp";
// The chunk transfer's staged chunks.
inline constexpr std::string_view staged_chunks_folder = ".nimbrel/tmp/chunks";
// Replaced text pages, named by content hash (versions.h); purged by age at
// every open and at most daily by writes.
inline constexpr std::string_view versions_folder = ".nimbrel/versions";
// Deleted items, one folder per delete named by a ULID; purged by age at every open.
inline constexpr std::string_view trash_folder = ".trash";

// root/.nimbrel/tmp/chunks; nothing is created.
inline std::filesystem::path staged_chunks_dir(const std::filesystem::path& root) {
  return root / ".nimbrel" / "tmp" / "chunks";
}

}  // namespace nimbrel::vaultstore
