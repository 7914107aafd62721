#pragma once
// The blocking chunk jobs of the transfer: reading a chunk from a file of the copy or from
// the staging folder, and staging a fetched chunk. Every file is opened beneath the copy's
// root with the store's no-links opener and only as a regular file, never waiting: a link or
// a named pipe placed in the copy can neither leak bytes nor hang a transfer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "libs/contracts/content_hash.h"
#include "libs/contracts/store_error.h"
#include "libs/syncclient/sync_error.h"
#include "platform/runtime/blocking_pool.h"

namespace nimbrel::syncclient {

// The staging folder below a copy's root, as a vault path.
inline constexpr std::string_view STAGED_CHUNKS = ".nimbrel/tmp/chunks";

// `size` bytes at `offset` of the copy's file at vault path `path`, when they hash to
// `expected`; none when the file is missing or shorter, the size is over 4 MiB, or the bytes
// differ; the io error for other failures.
Result<std::optional<std::string>, contracts::StoreError> read_chunk_at(const std::filesystem::path& root,
                                                                      std::string_view path, std::uint64_t offset,
                                                                      std::uint64_t size,
                                                                      const contracts::ContentHash& expected);

// The staged copy of a chunk when it holds the right bytes; a damaged one is deleted.
Result<std::optional<std::string>, contracts::StoreError> read_staged_chunk(const std::filesystem::path& root,
                                                                          const contracts::ContentHash& hash);

// Keeps a fetched chunk in the staging folder: written whole through "{hash}.{ulid}.part"
// and a rename; an existing staged copy only has its time renewed. Bytes that do not hash to
// `hash` are refused.
Result<void, contracts::StoreError> keep_fetched_chunk(const std::filesystem::path& root,
                                                      const contracts::ContentHash& hash, const std::string& bytes);
// The same for bytes the caller has checked against `hash` already.
Result<void, contracts::StoreError> keep_checked_chunk(const std::filesystem::path& root,
                                                      const contracts::ContentHash& hash, const std::string& bytes);

// Runs a blocking chunk job returning Result<T, StoreError> on the pool: a store error is
// the local-store error, a job that does not complete "chunk task: {}".
template <class F>
auto chunk_task(runtime::BlockingPool& pool, F job)
    -> runtime::asio::awaitable<Result<typename std::invoke_result_t<F&>::value_type, SyncError>> {
  auto joined = co_await pool.run(std::move(job));
  if (!joined) co_return fail(SyncError::local_state("chunk task: " + joined.error().message()));
  if (!*joined) co_return fail(SyncError::local_store(std::move(joined->error())));
  if constexpr (std::is_void_v<typename std::invoke_result_t<F&>::value_type>) {
    co_return Result<void, SyncError>();
  } else {
    co_return std::move(**joined);
  }
}

}  // namespace nimbrel::syncclient
