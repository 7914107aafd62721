#pragma once
// One server change, applied here: only the latest change of a path in its page counts; an
// echo of this copy's own change already in the synced base is passed over; a rename that
// is the last word on both its paths moves the local file when it holds the named content.
#include <map>
#include <set>
#include <string>

#include "libs/contracts/change.h"
#include "libs/syncclient/client/local_entry.h"

namespace nimbrel::syncclient {

// Path -> the rev of the last change of the page naming it (as path or rename source).
using LastRevisions = std::map<std::string, std::uint64_t>;

LastRevisions last_revisions(const std::vector<contracts::Change>& changes);

SyncTask<void> apply_server_change(SyncClient& client, const contracts::Change& change, const LastRevisions& last,
                                   std::set<std::string>& seen_paths, RecordBatch& batch, CycleReport& report);

}  // namespace nimbrel::syncclient
