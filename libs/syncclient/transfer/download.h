#pragma once
// download_chunks: brings the server's current version of one file into the copy. The
// store writes the file from the fetch's stream (chunks from local places where they lie,
// else from the server) and checks the whole against the server's hash, so a failed
// download leaves the old file whole. Files of two chunks or more are staged on the way, so
// that an interrupted download fetches again only what it lacks.
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "libs/syncclient/state/sync_state.h"
#include "libs/syncclient/transfer/fetch.h"
#include "libs/vaultstore/store_registry.h"

namespace nimbrel::syncclient {

struct Downloaded {
  Remote remote;
  std::uint64_t fetched = 0;  // chunks that came from the server
};

// The version of a file that a server change names. The server's entry for the file must be
// that version or a later one: a cache or proxy on the way may answer an older entry, or
// another file's, and taken as the base it would read "synced" for ever.
struct ExpectedVersion {
  std::uint64_t rev = 0;
  contracts::ContentHash hash;
};

// The path each revision of the journal just read was given to (a rename's, its destination).
using RevisionOwners = std::unordered_map<std::uint64_t, std::string>;

// Why the server's entry for `path` is not `expected`'s version or a later one of the same
// file; a refused error naming the path. A later revision with other content is the server
// moving on only when `owners` gives that revision to no other path: else it is another
// file's entry.
std::optional<SyncError> refuse_stale(const std::string& path, const Remote& remote, const ExpectedVersion& expected,
                                      const RevisionOwners* owners = nullptr);

// refuse_stale, and then a later revision with other content that the synced base gives to
// another file: that file's entry too, from a change older than the journal just read.
SyncTask<void> refuse_served(SyncState& state, const std::string& path, const Remote& remote,
                             const ExpectedVersion& expected, const RevisionOwners* owners);

// None when the server has no such file. With `expected`, an entry refuse_served refuses fails
// before anything is written.
SyncTask<std::optional<Downloaded>> download_chunks(runtime::BlockingPool& pool, vaultstore::WriteIntent options,
                                                    std::shared_ptr<VaultApi> api, vaultstore::StoreRegistry& store,
                                                    codec::Ulid vault, SyncState& state, std::string path,
                                                    std::optional<ExpectedVersion> expected = std::nullopt,
                                                    std::shared_ptr<const RevisionOwners> owners = nullptr);

// download_chunks of an entry the server already answered.
SyncTask<Downloaded> download_remote(runtime::BlockingPool& pool, vaultstore::WriteIntent options,
                                     std::shared_ptr<VaultApi> api, vaultstore::StoreRegistry& store, codec::Ulid vault,
                                     SyncState& state, std::string path, Remote remote);

// Why a server entry cannot be downloaded: over the 2 GiB limit per file, or chunk sizes
// that do not add up to its size (a chunk may be named many times, so the list alone bounds
// nothing). A refused error names the path.
std::optional<SyncError> refuse_remote(const std::string& path, const Remote& remote);

// The local places of each chunk: its staged copy; the local file itself when the synced
// base does not describe it; the files of the synced base that list it.
SyncTask<ChunkSources> local_sources(runtime::BlockingPool& pool, SyncState& state, std::filesystem::path root,
                                     std::string path, std::vector<contracts::ChunkRef> chunks);

}  // namespace nimbrel::syncclient
