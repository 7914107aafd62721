#pragma once
// Server puts and deletes on paths this copy may have changed too, without losing the local
// edit: an unchanged file follows the server, an edited text page waits for the server's
// merge, any other edit is first kept as a conflict copy beside the file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/contracts/change.h"
#include "libs/contracts/path_error.h"
#include "libs/syncclient/client/local_entry.h"
#include "libs/syncclient/state/sync_state.h"

namespace nimbrel::syncclient {

// The largest local text page left for the server's merge.
inline constexpr std::uint64_t MAX_MERGE_BYTES = 1u << 20;

// Applies a server put of `path` (hash and revision; the change when there is one).
SyncTask<void> reconcile_both_edited(SyncClient& client, std::string path, RecordBatch& batch, CycleReport& report,
                                     std::optional<contracts::ContentHash> server_hash, std::uint64_t server_rev,
                                     std::optional<contracts::Change> change);

// Applies a server delete of `path`; an edited file is kept as a conflict copy first.
SyncTask<void> apply_server_delete(SyncClient& client, std::string path, RecordBatch& batch, CycleReport& report);

// Copies the local file at `path` to a free conflict name beside it, records and counts it;
// gives the copy's path. The file at `path` is not touched.
SyncTask<std::string> make_conflict_copy(SyncClient& client, std::string path, CycleReport& report);

// The most recorded conflict copies the status names.
inline constexpr std::size_t MOST_CONFLICT_COPIES_SHOWN = 200;

// The first recorded conflict copies, in path order, as the status names them.
std::vector<std::string> shown_conflict_copies(const std::vector<ConflictRecord>& records);

// Forgets the recorded conflict copies that no longer exist; gives how many still do, and
// names those in the status.
SyncTask<std::uint64_t> prune_conflicts(SyncClient& client);

// "{stem} (conflict from {source} {date}[ {n}]){ext}" beside `path`. The source is made safe
// for a file name first, and the stem shortened to fit the path limits.
Result<std::string, contracts::PathError> conflict_copy_name(std::string_view path, std::string_view source,
                                                             const LocalDateTime& when, std::uint32_t attempt);

}  // namespace nimbrel::syncclient
