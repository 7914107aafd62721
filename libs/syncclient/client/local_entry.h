#pragma once
// Three small operations every step of the engine shares: what the store holds at a path,
// bringing the server's current version of one file in, and writing the synced-base records
// a step has queued once enough of them gathered.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/contracts/content_hash.h"
#include "libs/syncclient/client/sync_client.h"
#include "libs/syncclient/transfer/download.h"

namespace nimbrel::syncclient {

// The synced-base records a step queues (one download adds two, a local rename three).
using RecordBatch = std::vector<BaseRecord>;
inline constexpr std::size_t RECORD_BATCH_THRESHOLD = 64;

struct LocalEntry {
  contracts::ContentHash hash;
  std::uint64_t size = 0;
  std::uint64_t rev = 0;
};

// The file at the path; none when there is none (a folder counts as none).
SyncTask<std::optional<LocalEntry>> store_entry(SyncClient& client, std::string path);

// Fetches the server's current version into the store and queues its File and Chunks
// records; false (nothing queued or counted) when the server no longer has the file. The
// store refuses it (conflict, see moved_here) when the file changed here since `seen`, the
// local entry the caller decided on, in the index or on disk not yet indexed. With
// `expected`, the version a server change named, an older or other entry is refused before
// anything is written or recorded (refuse_served).
SyncTask<bool> download_over(SyncClient& client, std::string path, std::optional<LocalEntry> seen, RecordBatch& batch,
                             CycleReport& report, std::optional<ExpectedVersion> expected = std::nullopt);
// download_over of the local entry as it is now.
SyncTask<bool> download_file(SyncClient& client, std::string path, RecordBatch& batch, CycleReport& report);

// The store refused a write or delete of the sync's because the local file changed since
// it was looked at: the path is to be indexed again and judged anew.
bool moved_here(const SyncError& error);

// Writes the whole batch once it holds RECORD_BATCH_THRESHOLD records or more, leaving it
// empty; records of a failed write are not put back.
SyncTask<void> flush_record_batch(SyncClient& client, RecordBatch& batch);

}  // namespace nimbrel::syncclient

namespace nimbrel::syncclient {

// The store refused this one path (a folder where the file goes, a file where a folder must
// be, a symbolic link on the way, a name the path rules refuse, a file that keeps changing
// here) or what the server sent for it is refused (its entry, or a chunk whose bytes are not
// its name's): the change is skipped and the pull goes on, rather than stalling the copy.
bool refused_for_path(const SyncError& error);

// The note a path refused for itself is skipped with: the reason shown for it (a refused
// error's own text without the path it starts with), and the version its change named.
SkipNote skip_note(const std::string& path, const SyncError& error, std::optional<ExpectedVersion> expected);

// The reason shown for a skipped server path without a note of its own.
inline constexpr std::string_view CANNOT_BE_PLACED = "the server's file cannot be placed here";

}  // namespace nimbrel::syncclient
