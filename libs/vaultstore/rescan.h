#pragma once
// Bringing the index in line with the vault folder: the walk below the root
// (links, the trash, the store's own files and names against the path rules
// left out), then one put per new or changed file and one delete per file
// gone, all with the origin local, recorded in one batch: puts first, then
// deletes, each in path order. Blocking.
//
// A file whose size and millisecond modification time match its row is not
// read, unless it may have changed within that millisecond: new bytes moved
// into place by a write that was killed before it recorded them, or an editor
// saving twice in a row. So a file is trusted on its size and time only when
// it has not changed at all (its change time, which every write, touch and
// rename onto the path moves to the present) since rescan_settle_time before
// the mark: the start of the latest rescan that found the index as the disk
// is. Any other file is read and hashed, and a rescan that read something
// moves the mark to its own start. Unchanged vaults stay a walk of stats.
#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

#include "libs/vaultstore/ignore_rules.h"
#include "libs/vaultstore/rescan_walk.h"
#include "libs/vaultstore/vault_index.h"

namespace nimbrel::vaultstore {

// The store_meta key of the mark: milliseconds since 1970, as text. A missing
// or unreadable mark, or one later than the clock, trusts no file.
inline constexpr std::string_view rescan_mark_key = "rescan_verified_at";
// Covers the coarse clock that file times come from and a file system whose
// clock runs a little behind this one.
inline constexpr std::chrono::milliseconds rescan_settle_time{2000};

// `skipped`, when given, receives the items the walk left out that never sync (links,
// names the path rules refuse, a second name of one path), unless the rules ignore them.
Result<std::vector<Change>, StoreError> rescan_folder(VaultIndex& index,
                                                      const std::filesystem::path& root,
                                                      const IgnoreRules& rules,
                                                      std::vector<SkippedEntry>* skipped = nullptr);

// A file's content as a rescan read it.
struct HashedFile {
  contracts::FileChunks chunks;  // its size is that of the bytes hashed
  // The last write as the file was opened: never later than the bytes hashed.
  std::int64_t modified_ns = 0;
  bool modified_clamped = false;
};

// The content's chunks and hash, read below the vault folder (links refused, and
// anything but a regular file reported as not there).
Result<HashedFile, StoreError> chunk_file_beneath(int folder, std::string_view path);

}  // namespace nimbrel::vaultstore
