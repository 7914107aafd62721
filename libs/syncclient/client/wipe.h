#pragma once
// Wiping a local copy on the server's order. Nothing of the user's is deleted on a server's
// word: the copy's folder, with any edit that had not synced, moves into the application's
// trash folder as "{vault}-{new ULID}" (as forgetting a vault does); the copy's sync state
// database is deleted. After it the client never syncs again.
#include <filesystem>
#include <system_error>

#include "libs/syncclient/client/sync_client.h"

namespace nimbrel::syncclient {

// Sets the wiped flag (a second order returns at once), takes the cycle lock, closes the
// store, detaches the sync state, runs wipe_task, logs WARN "local copy wiped" and marks the
// status (wipe, offline, "wiped"). A folder that cannot move fails with io: nothing is
// deleted, and the copy stays marked wiped.
SyncTask<void> wipe_local_copy(SyncClient& client, std::filesystem::path trash);

// The file work, blocking: moves `root` (when it exists) into `trash`, then deletes
// `state_path` and its "-wal" and "-shm" files (missing ones are passed over). A failed move
// ends it before anything is deleted; a failed delete leaves the files after it.
Result<void, std::error_code> wipe_task(const std::filesystem::path& root, const std::filesystem::path& trash,
                                        const codec::Ulid& vault, const std::filesystem::path& state_path);

}  // namespace nimbrel::syncclient
