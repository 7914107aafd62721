#include "libs/syncclient/transfer/download.h"

#include <fcntl.h>

#include "libs/syncclient/transfer/chunk_io.h"
#include "libs/syncclient/transfer/upload.h"
#include "libs/vaultstore/beneath.h"

namespace nimbrel::syncclient {

namespace {

using contracts::StoreError;

// Where each chunk lies in the copy's own version of the file; empty when it is not there.
Result<std::map<contracts::ContentHash, std::uint64_t>, StoreError> local_places(const std::filesystem::path& root,
                                                                                 const std::string& path) {
  std::map<contracts::ContentHash, std::uint64_t> out;
  auto folder = vaultstore::open_vault_folder(root);
  if (!folder) return out;
  auto file = vaultstore::open_file_beneath(folder->get(), path, O_RDONLY | O_NONBLOCK);
  if (!file) return out;
  auto cut = contracts::chunk_open_file(file->get());
  if (!cut) return out;
  std::uint64_t offset = 0;
  for (const auto& c : cut->chunks) {
    out.try_emplace(c.hash, offset);
    offset += c.size;
  }
  return out;
}

SyncError another_files_entry(const std::string& path, std::uint64_t rev, const std::string& owner) {
  return SyncError::refused(path + ": the server answered another file's entry (rev " + std::to_string(rev) + " is " +
                            owner + "'s)");
}

}  // namespace

std::optional<SyncError> refuse_remote(const std::string& path, const Remote& remote) {
  if (remote.size > MAX_FILE_BYTES) return SyncError::refused(path + " is over the 2 GiB limit per file");
  std::uint64_t sum = 0;
  for (const auto& c : remote.chunks) {
    // Chunk sizes are far below this; a sum past it cannot be the announced size either.
    if (c.size > MAX_FILE_BYTES || sum > MAX_FILE_BYTES) return SyncError::refused(path + ": its chunks do not add up to its size");
    sum += c.size;
  }
  if (sum != remote.size) return SyncError::refused(path + ": its chunks do not add up to its size");
  return std::nullopt;
}

std::optional<SyncError> refuse_stale(const std::string& path, const Remote& remote, const ExpectedVersion& expected,
                                      const RevisionOwners* owners) {
  if (remote.rev > expected.rev) {
    // The content asked for, whatever revision holds it now.
    if (remote.hash == expected.hash) return std::nullopt;
    // A revision the journal gave to another file is that file's entry: taken as this one's
    // base, its bytes would stand here as synced for ever.
    if (owners != nullptr) {
      if (const auto owner = owners->find(remote.rev); owner != owners->end() && owner->second != path)
        return another_files_entry(path, remote.rev, owner->second);
    }
    // Else the server moved on since its manifest; its journal names the change next.
    return std::nullopt;
  }
  if (remote.rev < expected.rev)
    return SyncError::refused(path + ": the server answered an older version (rev " + std::to_string(remote.rev) +
                              ") than its journal names (rev " + std::to_string(expected.rev) + ")");
  if (remote.hash != expected.hash)
    return SyncError::refused(path + ": the server answered other content than its journal names");
  return std::nullopt;
}

SyncTask<void> refuse_served(SyncState& state, const std::string& path, const Remote& remote,
                             const ExpectedVersion& expected, const RevisionOwners* owners) {
  if (auto stale = refuse_stale(path, remote, expected, owners)) co_return fail(std::move(*stale));
  if (remote.rev <= expected.rev || remote.hash == expected.hash) co_return Result<void, SyncError>();
  // The journal read may not reach back to the other file's change: its synced base does.
  auto other = co_await state.other_file_at(remote.rev, path);
  if (!other) co_return fail(std::move(other.error()));
  if (*other) co_return fail(another_files_entry(path, remote.rev, **other));
  co_return Result<void, SyncError>();
}

SyncTask<ChunkSources> local_sources(runtime::BlockingPool& pool, SyncState& state, std::filesystem::path root,
                                     std::string path, std::vector<contracts::ChunkRef> chunks) {
  ChunkSources sources;
  auto base = co_await state.file_record(path);
  if (!base) co_return fail(std::move(base.error()));
  std::map<contracts::ContentHash, std::uint64_t> own;
  if (!*base) {
    auto job = [root, path] { return local_places(root, path); };
    auto places = co_await chunk_task(pool, std::move(job));
    if (places) own = std::move(*places);
  }
  for (const auto& c : chunks) {
    if (sources.contains(c.hash)) continue;
    auto& list = sources[c.hash];
    list.push_back(ChunkSource{std::nullopt, 0});
    if (auto at = own.find(c.hash); at != own.end()) list.push_back(ChunkSource{path, at->second});
    auto rows = co_await state.chunk_locations(c.hash);
    if (!rows) co_return fail(std::move(rows.error()));
    for (auto& row : *rows) {
      if (row.size == c.size) list.push_back(ChunkSource{std::move(row.path), row.offset});
    }
  }
  co_return sources;
}

SyncTask<std::optional<Downloaded>> download_chunks(runtime::BlockingPool& pool, vaultstore::WriteIntent options,
                                                    std::shared_ptr<VaultApi> api, vaultstore::StoreRegistry& store,
                                                    codec::Ulid vault, SyncState& state, std::string path,
                                                    std::optional<ExpectedVersion> expected,
                                                    std::shared_ptr<const RevisionOwners> owners) {
  auto remote = co_await api->file(path);
  if (!remote) co_return fail(std::move(remote.error()));
  if (!*remote) co_return std::optional<Downloaded>();
  if (expected) {
    auto served = co_await refuse_served(state, path, **remote, *expected, owners.get());
    if (!served) co_return fail(std::move(served.error()));
  }
  auto got = co_await download_remote(pool, std::move(options), std::move(api), store, vault, state, std::move(path),
                                      std::move(**remote));
  if (!got) co_return fail(std::move(got.error()));
  co_return std::optional<Downloaded>(std::move(*got));
}

SyncTask<Downloaded> download_remote(runtime::BlockingPool& pool, vaultstore::WriteIntent options,
                                     std::shared_ptr<VaultApi> api, vaultstore::StoreRegistry& store, codec::Ulid vault,
                                     SyncState& state, std::string path, Remote remote) {
  if (auto refused = refuse_remote(path, remote)) co_return fail(std::move(*refused));
  auto root = store.root(vault);
  if (!root) co_return fail(SyncError::local_store(std::move(root.error())));
  auto sources = co_await local_sources(pool, state, *root, path, remote.chunks);
  if (!sources) co_return fail(std::move(sources.error()));

  auto report = std::make_shared<FetchReport>();
  const bool keep = remote.chunks.size() >= 2;
  auto stream = fetch_chunks(pool, api, *root, remote.chunks, std::move(*sources), keep, report);
  options.expected_hash = remote.hash.as_str();
  auto written = co_await store.write(vault, path, std::move(stream), std::move(options));
  if (!written) {
    // The chunk's own failure says more than the store's report of it.
    std::lock_guard lock(report->mutex);
    if (report->first_error) {
      // A refusal of what the server sent is this path's alone: named by it, like the others.
      if (report->first_error->kind == SyncError::Kind::refused) report->first_error->text.insert(0, path + ": ");
      co_return fail(std::move(*report->first_error));
    }
    co_return fail(SyncError::local_store(std::move(written.error())));
  }
  std::uint64_t fetched = 0;
  {
    std::lock_guard lock(report->mutex);
    fetched = report->fetched.size();
  }
  if (keep) {
    // The staged copies served their purpose; a failure here costs nothing.
    auto clear = [root = *root, chunks = remote.chunks] {
      if (auto folder = vaultstore::open_vault_folder(root)) {
        if (auto dir = vaultstore::open_folder_beneath(folder->get(), STAGED_CHUNKS)) {
          for (const auto& c : chunks) ::unlinkat(dir->get(), c.hash.as_str().c_str(), 0);
        }
      }
      return Result<void, StoreError>();
    };
    (void)co_await chunk_task(pool, std::move(clear));
  }
  co_return Downloaded{std::move(remote), fetched};
}

}  // namespace nimbrel::syncclient
