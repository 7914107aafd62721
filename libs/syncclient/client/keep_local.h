#pragma once
// Files deleted elsewhere that this device keeps: each is listed, anchored to the vault root,
// in the per-device ignore file ".nimbrel/ignore.local", so that the store and the engine
// pass over it from the next rescan on. The old lines stay as they are; each call appends one
// block headed by kept_block_header.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "libs/syncclient/sync_error.h"

namespace nimbrel::syncclient {

inline constexpr std::string_view kept_block_header = "# Deleted elsewhere, kept on this device only";

// The ignore line that matches exactly the vault path: "/" and the path, with a backslash
// before each blank and each of \ ! # * ? [ ].
std::string kept_ignore_line(std::string_view path);

// `old` with a line feed added when it lacks its last one, the header line, and one line per
// path in the order given.
std::string with_kept_block(std::string old, const std::vector<std::string>& paths);

// Appends the block to ".nimbrel/ignore.local" under `root` (a missing file counts as empty;
// one that is not UTF-8 is refused). The new text is written to a file in ".nimbrel/tmp",
// which never syncs, synced, renamed over ignore.local, and the folder synced: a crash leaves
// the old file or the new one. Blocking; every failure is the io kind, and leaves the old file.
Result<void, SyncError> keep_on_this_device(const std::filesystem::path& root, const std::vector<std::string>& paths);

}  // namespace nimbrel::syncclient
