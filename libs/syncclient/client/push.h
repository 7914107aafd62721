#pragma once
// The push: local changes read from the store's journal, planned against the synced base,
// sent to the server and the local journal position stored.
#include <set>
#include <string>

#include "libs/syncclient/client/sync_client.h"

namespace nimbrel::syncclient {

// `candidates` are paths looked at whatever the local journal says (dropped by a resync,
// left for the server's merge).
SyncTask<void> push_changes(SyncClient& client, CycleReport& report, std::set<std::string> candidates);

}  // namespace nimbrel::syncclient
