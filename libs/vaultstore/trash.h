#pragma once
// Moving items into the vault's trash and tidying the folders they leave.
// Blocking: callers run these on the blocking pool.
#include <filesystem>
#include <string_view>

#include "libs/vaultstore/io_error.h"
#include "platform/base/result.h"

namespace nimbrel::vaultstore {

// Moves the item at `path` to ".trash/{new ulid}/{path}", making the folders on
// the way; nothing is undone on failure (folders made stay).
Result<void, StoreError> move_to_trash(const std::filesystem::path& root, std::string_view path);

// Removes the ancestors of `path` that are now empty, nearest first, stopping at
// the first that cannot be removed, at the root, and never inside ".trash" or
// ".nimbrel".
void prune_empty_folders(const std::filesystem::path& root, std::string_view path);

}  // namespace nimbrel::vaultstore
