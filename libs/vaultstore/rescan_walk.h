#pragma once
// The disk side of a rescan: every regular file below the vault folder with its
// size and times. Left out: names that are not UTF-8 or break the path rules,
// symbolic links (never followed) and named pipes, sockets and devices (all
// reported), the root ".trash", the store's own files and files gone between the
// listing and their stat (silently). Ignore rules are not applied here. A few
// threads list folders side by side; the result does not depend on how the
// work fell to them, only the order of `files` does. Blocking.
#include <cstdint>
#include <string>
#include <vector>

#include "libs/vaultstore/io_error.h"
#include "platform/base/result.h"

namespace nimbrel::vaultstore {

struct DiskFile {
  std::string path;       // the vault path, in NFC
  std::string disk_path;  // the path as the folder names it, when that is not `path`
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // last write, since 1970 (clamped: see file_time_of)
  std::int64_t changed_ns = 0;   // last change of the file itself: written, touched or renamed
};

struct SkippedEntry {
  std::string path;
  std::string reason;
};

struct DiskWalk {
  std::vector<DiskFile> files;  // in no particular order
  std::vector<SkippedEntry> skipped;
};

// Walks below the open vault folder `root` with up to `threads` threads (the
// caller's included). The first folder that cannot be opened or listed, or
// item that cannot be looked at, fails the walk with the system's error.
Result<DiskWalk, StoreError> walk_vault(int root, unsigned threads);

}  // namespace nimbrel::vaultstore
