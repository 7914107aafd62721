#pragma once
// fetch_chunks: the bytes of a chunk list as an ordered stream, each chunk taken from a local
// place when one holds it (a staged copy, a file of the copy) and otherwise from the server,
// checked against its size and hash, and staged when asked. At most 4 chunks are in progress
// or waiting at once; items come out in list order whatever order they finish in.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libs/syncclient/http/vault_api.h"
#include "libs/vaultstore/byte_stream.h"
#include "platform/runtime/blocking_pool.h"

namespace nimbrel::syncclient {

inline constexpr std::size_t FETCH_WINDOW = 4;

// A local place of a chunk: a vault path and offset, or (no path) its staged copy.
struct ChunkSource {
  std::optional<std::string> path;
  std::uint64_t offset = 0;
  friend bool operator==(const ChunkSource&, const ChunkSource&) = default;
};
using ChunkSources = std::map<contracts::ContentHash, std::vector<ChunkSource>>;

// What a fetch tells its caller besides the stream: the chunks that came from the server,
// and the first failure of a chunk.
struct FetchReport {
  std::mutex mutex;
  std::vector<contracts::ContentHash> fetched;
  std::optional<SyncError> first_error;
};

vaultstore::BoxedByteStream fetch_chunks(runtime::BlockingPool& pool, std::shared_ptr<VaultApi> api,
                                         std::filesystem::path root, std::vector<contracts::ChunkRef> chunks,
                                         ChunkSources sources, bool keep, std::shared_ptr<FetchReport> report);

}  // namespace nimbrel::syncclient
