#pragma once
// Held deletes: settling the rows that no longer apply, and the copy's held summary.
#include "libs/syncclient/client/sync_client.h"

namespace nimbrel::syncclient {

// Drops held rows that no longer apply.
SyncTask<void> settle_held(SyncClient& client);

// Refreshes the held part of the status; a failed read keeps the previous summary.
runtime::asio::awaitable<void> held_summary(SyncClient& client);

}  // namespace nimbrel::syncclient
