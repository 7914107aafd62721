#pragma once
// upload_chunks: sends one file of a copy to the server. It cuts the file into chunks, asks
// which the server lacks, sends those (each re-read from the file and checked against its
// hash just before, at most 4 at a time) and commits the file with its chunk list. When the
// commit says staged chunks were lost, the missing ones go again: at most 3 attempts.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "libs/syncclient/http/vault_api.h"
#include "platform/runtime/blocking_pool.h"

namespace nimbrel::syncclient {

// The largest file that is synced.
inline constexpr std::uint64_t MAX_FILE_BYTES = std::uint64_t{2} << 30;
inline constexpr int UPLOADS_IN_FLIGHT = 4;

struct UploadResult {
  WriteOutcome outcome;       // the commit's answer, or Forbidden when a chunk request was refused
  contracts::FileChunks file;  // what was committed
  std::uint64_t sent = 0;      // chunk uploads made, over all attempts
  std::uint64_t bytes = 0;     // the bytes of those uploads
};

// The file changed while its chunks were being sent: it goes again next cycle.
SyncError changed_while_pushed(const std::string& path);
bool is_changed_while_pushed(const SyncError& error);

// The file's chunks as upload_chunks cuts them; none when it is over MAX_FILE_BYTES.
Result<std::optional<contracts::FileChunks>, contracts::StoreError> cut_for_upload(const std::filesystem::path& root,
                                                                                 const std::string& path);

// `cut`: the file's chunks as cut_for_upload gave them a moment ago, sent instead of cutting
// it again (each chunk sent is still read and checked against its hash first).
SyncTask<UploadResult> upload_chunks(runtime::BlockingPool& pool, std::shared_ptr<VaultApi> api,
                                     std::filesystem::path root, std::string path, std::uint64_t parent_rev,
                                     std::optional<contracts::FileChunks> cut = std::nullopt);

}  // namespace nimbrel::syncclient
