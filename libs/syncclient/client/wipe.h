#pragma once
// Wiping a local copy on the server's order.
#include <filesystem>

#include "libs/syncclient/client/sync_client.h"

namespace nimbrel::syncclient {

// Moves the copy's folder into `trash` and deletes its sync state; the copy never syncs again.
SyncTask<void> wipe_local_copy(SyncClient& client, std::filesystem::path trash);

}  // namespace nimbrel::syncclient
