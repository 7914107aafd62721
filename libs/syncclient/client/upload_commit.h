#pragma once
// Carrying out a push plan: renames, then deletes, then new and changed files (changed ones
// first, each last-planned first), one server request at a time. Every answer is handled
// without losing a local edit: a stale commit keeps a conflict copy or takes the server's
// merge, a refused rename becomes a delete and a new file, a view-only refusal stops the rest.
// What the server took is queued as synced-base records in the caller's batch.
#include <optional>
#include <string>
#include <string_view>

#include "libs/syncclient/client/local_entry.h"
#include "libs/syncclient/client/push.h"

namespace nimbrel::syncclient {

// The first error ends the pass; the records queued before it stay in `batch`.
SyncTask<void> upload_and_commit(SyncClient& client, PushPlan plan, RecordBatch& batch, CycleReport& report);

// Sends the file at `path` as a new file (parent revision 0). Gives the path of a conflict
// copy that must be pushed next, when the server held another version.
SyncTask<std::optional<std::string>> push_file(SyncClient& client, std::string path, RecordBatch& batch,
                                               CycleReport& report);

// A write the server refused: under .nimbrel/ (the owner's) only noted; anywhere else the
// copy has view access, so pushing stops (view_only) and the file counts as failed.
void log_push_refusal(SyncClient& client, std::string_view path, CycleReport& report);

}  // namespace nimbrel::syncclient
