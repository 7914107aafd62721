#pragma once
// Putting a view-only copy back to the server's version without destroying anything the user
// wrote: every local edit and local new file moves into a trash folder of this restore, under
// its vault path, and every file that differs is fetched again from the server.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include "libs/syncclient/client/sync_client.h"

namespace nimbrel::syncclient {

struct RestoreReport {
  std::uint64_t moved = 0;       // files moved into the trash folder
  std::uint64_t downloaded = 0;  // files fetched again
  friend bool operator==(const RestoreReport&, const RestoreReport&) = default;
};

// How one file changes place; never replaces what is at `to` (file_exists then).
using RenameFile = std::function<Result<void, std::error_code>(const std::filesystem::path& from,
                                                               const std::filesystem::path& to)>;

// Blocking. Copies the regular file `from` to `to`, which must not exist yet, syncs the copy
// and its folder, and only then removes `from`: a crash leaves the file at least at one of the
// two places. Any failure removes the copy and leaves `from` as it was.
Result<void, std::error_code> copy_then_remove(const std::filesystem::path& from, const std::filesystem::path& to);

// Blocking. Moves `root`/`vault_path` to `trash`/`vault_path`, making the folders it needs.
// A name already taken there becomes "{name} (2)", "(3)" ... ("file" for a path without a
// last segment). `rename` is tried first (none: rename without replacing); when it fails for
// any reason but a taken name, the file is copied and then removed. Gives where it went.
Result<std::filesystem::path, std::error_code> move_into_trash(const std::filesystem::path& root,
                                                               const std::filesystem::path& trash,
                                                               std::string_view vault_path,
                                                               const RenameFile& rename = {});

// Under the cycle lock: rescans, takes the diff with the synced base, moves changed and added
// files into `trash` (made only when something moves), rescans, fetches changed and missing
// files again (one the server no longer has is skipped and not counted), records them as the
// synced base in one write, then forgets the missing paths and counts the drift again. A
// failure ends it with what was done so far left in place.
SyncTask<RestoreReport> restore_view_only(SyncClient& client, std::filesystem::path trash, RenameFile rename = {});

}  // namespace nimbrel::syncclient
