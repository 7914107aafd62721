#pragma once
// VaultApi: everything a vault copy asks of its server's vault API, as one shared object per
// copy whose operations may run side by side from any thread. HttpVaultApi is the one real
// implementation; tests may stand in their own.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "libs/contracts/chunker.h"
#include "libs/contracts/entry.h"
#include "libs/syncclient/http/wire.h"
#include "libs/syncclient/sync_error.h"
#include "platform/runtime/asio.h"

namespace nimbrel::syncclient {

template <class T>
using SyncTask = runtime::asio::awaitable<Result<T, SyncError>>;

// The most hashes one chunks/missing request names.
inline constexpr std::size_t MISSING_BATCH = 4096;
// The largest chunk; a chunk reply is read up to one byte beyond what was asked.
inline constexpr std::uint64_t MAX_CHUNK_BYTES = 4u << 20;

// What a write request (put_file, delete_file, rename) achieved.
struct Written {
  contracts::Entry entry;
  bool merged = false;
  friend bool operator==(const Written&, const Written&) = default;
};
struct Conflict {
  std::optional<contracts::Entry> current;  // the server's entry when the answer carried one
  friend bool operator==(const Conflict&, const Conflict&) = default;
};
struct NotFound {
  friend bool operator==(const NotFound&, const NotFound&) = default;
};
struct Forbidden {
  friend bool operator==(const Forbidden&, const Forbidden&) = default;
};
struct MissingChunks {
  std::vector<contracts::ContentHash> missing;
  friend bool operator==(const MissingChunks&, const MissingChunks&) = default;
};
using WriteOutcome = std::variant<Written, Conflict, NotFound, Forbidden, MissingChunks>;

using ChunkBytes = std::shared_ptr<const std::string>;

class VaultApi {
 public:
  virtual ~VaultApi() = default;
  virtual SyncTask<Manifest> manifest(std::uint64_t since_rev) = 0;
  // None when the server has no such file.
  virtual SyncTask<std::optional<Remote>> file(std::string path) = 0;
  // None when the server does not hold the chunk. The body is read up to `size` + 1 bytes
  // (at most MAX_CHUNK_BYTES + 1): a longer answer is cut there, so its length shows it.
  virtual SyncTask<std::optional<std::string>> get_chunk(contracts::ContentHash hash, std::uint64_t size) = 0;
  virtual SyncTask<std::vector<contracts::ContentHash>> missing_chunks(std::vector<contracts::ContentHash> hashes) = 0;
  virtual SyncTask<void> put_chunk(contracts::ContentHash hash, ChunkBytes bytes) = 0;
  virtual SyncTask<WriteOutcome> put_file(std::string path, std::uint64_t parent_rev, contracts::ContentHash hash,
                                          std::vector<contracts::ChunkRef> chunks) = 0;
  virtual SyncTask<WriteOutcome> delete_file(std::string path, std::uint64_t parent_rev) = 0;
  virtual SyncTask<WriteOutcome> rename(std::string from, std::string to, std::uint64_t parent_rev) = 0;
  // From now on every request ends by `deadline`, and once it has passed none is sent; none
  // lifts it. A sync cycle sets it for its own run.
  virtual void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) { (void)deadline; }
};

// Gets and renews the device's token for the copy's server.
class DeviceTokenSource {
 public:
  virtual ~DeviceTokenSource() = default;
  // The current token; empty when there is none.
  virtual std::string token() = 0;
  // A new token, none when the device cannot be renewed (the server refuses it), or an error.
  virtual SyncTask<std::optional<std::string>> renew() = 0;
};

}  // namespace nimbrel::syncclient
