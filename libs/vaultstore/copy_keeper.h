#pragma once
// Which data folder keeps a copy: ".nimbrel/index.db.keeper" names it by an id of the data
// folder's own. Two data folders on one copy would each take the other's writes for edits
// made behind their back and answer them with stale versions and false conflicts, so an open
// by another data folder is refused. A copy with no record yet, or with one that holds no data
// folder's id, is taken by the first data folder that opens it. The record is named as one of
// index.db's companions, so it is the store's own and never synced: another device's data
// folder keeps its own copy. Blocking.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "libs/vaultstore/io_error.h"
#include "platform/base/result.h"

namespace nimbrel::vaultstore {

inline constexpr std::string_view copy_keeper_file = ".nimbrel/index.db.keeper";

// The keeper recorded in the copy in `root`; none when no data folder is recorded (or the
// copy has no private folder at all).
Result<std::optional<std::string>, StoreError> read_copy_keeper(const std::filesystem::path& root);

// Whether the data folder `keeper` may open the copy in the open vault folder `root_fd`: one
// it keeps or none keeps passes, one another data folder keeps is kept_elsewhere(root).
// Nothing is written.
Result<void, StoreError> check_copy_keeper(int root_fd, const std::filesystem::path& root, std::string_view keeper);

// check_copy_keeper, then a copy no one keeps is recorded as `keeper`'s (whose ".nimbrel"
// exists), by an exclusive create of the record's own name: never over a record another
// program made meanwhile, and never by a rename or a hard link, which some file systems lack.
Result<void, StoreError> claim_copy(int root_fd, const std::filesystem::path& root, std::string_view keeper);

// Takes the record out of the copy in `root` when it names `keeper`, so that another data
// folder may take the copy on; a copy kept by another, or by none, is left alone.
Result<void, StoreError> release_copy(const std::filesystem::path& root, std::string_view keeper);

// The refusal of a copy another data folder keeps: an io error of the kind EPERM whose text
// says what to do.
StoreError kept_elsewhere(const std::filesystem::path& root);

}  // namespace nimbrel::vaultstore
