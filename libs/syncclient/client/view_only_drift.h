#pragma once
// How far a view-only copy has drifted from the server.
#include "libs/syncclient/client/sync_client.h"

namespace nimbrel::syncclient {

// Refreshes the drift count in the status and `restore_paths`; a failure is logged.
runtime::asio::awaitable<void> count_view_only_drift(SyncClient& client);

}  // namespace nimbrel::syncclient
