#pragma once
// Forgetting every recorded conflict copy of a copy at once. Only the records go: the conflict
// copies stay in the vault as ordinary files for the user to keep or delete.
#include "libs/syncclient/client/sync_client.h"

namespace nimbrel::syncclient {

// Removes the conflict rows one by one in path order; after each removal the gone copies are
// pruned and the status gets the remaining count (and leaves the conflict state at 0), so a
// reader sees the count fall. Takes no cycle lock: rows a cycle adds meanwhile survive. A
// failure stops it with the rows removed so far gone and the status as the last pass left it.
SyncTask<void> dismiss_conflicts(SyncClient& client);

}  // namespace nimbrel::syncclient
