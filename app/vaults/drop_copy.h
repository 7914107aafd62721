#pragma once
// Taking a vault's copy out of use: dropping the vault from this device, and the file work
// that forgetting and wiping share. A copy folder is never deleted on anyone's word: it moves
// into "<app data>/trash/{vault}-{new ULID}", and a folder that cannot move stays with a WARN.
#include <filesystem>
#include <memory>

#include "app/state/app_state.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

// Whether `path` is `folder` or lies inside it, compared component by component.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// Moves the folder into the trash. A missing folder is no failure; any other failure to create
// the trash or to move is logged (WARN, "copy folder not moved to the trash") and answered.
std::error_code move_to_trash(const std::filesystem::path& data_dir, const codec::Ulid& vault,
                              const std::filesystem::path& folder);

// Deletes a database and the "-wal" and "-shm" files beside it; missing files are passed over.
void remove_database(const std::filesystem::path& file);

// Closes the copy (waiting for its search follower), sends its last "sync" status when the
// sync side reports one, lets go of its store, index and access entry, removes every record
// of the vault and rewrites vaults.json, then deletes the vault's index.db once the copy's
// tasks let go. Never fails: each step's failure is dropped.
runtime::asio::awaitable<void> drop_copy(std::shared_ptr<AppState> state, codec::Ulid vault);

}  // namespace nimbrel::app
