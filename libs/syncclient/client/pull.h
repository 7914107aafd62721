#pragma once
// The pull: every server change after the applied revision, fetched page by page, held back
// when it is a suspicious wave of deletes, applied to the store, recorded in the synced base,
// and the journal position stored.
#include <set>
#include <string>
#include <vector>

#include "libs/contracts/change.h"
#include "libs/syncclient/client/sync_client.h"

namespace nimbrel::syncclient {

// `dropped_paths` gains the synced-base paths a resync forgot; the push looks at them.
SyncTask<void> pull_changes(SyncClient& client, CycleReport& report, std::set<std::string>& dropped_paths);

// The changes of one page that the ignore rules let through: an ignored put is dropped, a
// rename onto an ignored path becomes a delete of its source, a rename from an ignored path
// a put of its destination. Ignored destinations go to `skipped` and `seen_paths`.
SyncTask<std::vector<contracts::Change>> filter_ignored_changes(SyncClient& client,
                                                                std::vector<contracts::Change> changes,
                                                                std::set<std::string>& seen_paths,
                                                                std::vector<std::string>& skipped);

}  // namespace nimbrel::syncclient
