#pragma once
// The VaultStore interface: the one way everything else reaches a vault's
// files. StoreRegistry (store_registry.h) implements it over the open stores
// (open_store.h). Within one store, read, write, rename, remove and rescan hold
// the store's operation lock for their whole run; entry, list, read_files,
// file_paths, journal_id and changes do not take it. Every path given is checked with the shared path
// rules (contracts::normalize_path) and used in its normal form; one that breaks
// them is refused with the invalid path error before anything else happens.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/contracts/change.h"
#include "libs/contracts/entry.h"
#include "libs/vaultstore/byte_stream.h"
#include "libs/vaultstore/io_error.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/broadcast.h"

namespace nimbrel::vaultstore {

using contracts::Change;
using contracts::ChangeOrigin;
using contracts::Entry;

template <class T>
using StoreTask = runtime::asio::awaitable<Result<T, StoreError>>;
using ChangeReceiver = runtime::BroadcastReceiver<Change>;

inline constexpr std::size_t change_broadcast_capacity = 4096;

// What write, rename and remove take beside their paths; rename and remove
// read only parent_rev and origin.
struct WriteIntent {
  // The revision the caller last saw; 0 means "create only".
  std::optional<std::uint64_t> parent_rev;
  ChangeOrigin origin = ChangeOrigin::local();
  // The text the written bytes must hash to (compared exactly).
  std::optional<std::string> expected_hash;
  // Refuse, as a stale parent revision is refused (conflict), when the disk no longer holds
  // what the index recorded at the path: an edit the index has not seen yet, which the
  // write or delete would otherwise lose. Checked under the operation lock.
  bool disk_as_indexed = false;
};

struct ReadAnswer {
  Entry entry;
  BoxedByteStream bytes;
};

// A page of the journal: changes after the asked revision, ascending, and the
// newest revision the journal held when the page was read (0 when empty).
struct ChangePage {
  std::vector<Change> changes;
  std::uint64_t latest_rev = 0;
};

class VaultStore {
 public:
  virtual ~VaultStore() = default;
  virtual StoreTask<ReadAnswer> read(codec::Ulid vault, std::string path) = 0;
  // Stages the body under .nimbrel/tmp, then, holding op_lock: looks the path
  // up, checks the expected hash, answers unchanged content as it stands,
  // checks parent_rev, keeps the replaced text page when the store keeps
  // versions, moves the file into place, records its chunk list (a failure is
  // only logged) and the put change, broadcasts it, and rescans after the root
  // ".nimbrelignore". An ignored path is written with no journal change.
  virtual StoreTask<Entry> write(codec::Ulid vault, std::string path, BoxedByteStream body,
                                 WriteIntent intent) = 0;
  virtual StoreTask<Entry> entry(codec::Ulid vault, std::string path) = 0;
  // Moves a file or folder to the trash and records one delete per indexed file
  // that went. (The interface's "delete", a reserved word here.)
  virtual StoreTask<Entry> remove(codec::Ulid vault, std::string path, WriteIntent intent) = 0;
  // Moves a file or folder on disk, never over an existing item, and records one
  // rename per indexed file that moved; answers the target's entry.
  virtual StoreTask<Entry> rename(codec::Ulid vault, std::string from, std::string to, WriteIntent intent) = 0;
  virtual StoreTask<std::vector<Entry>> list(codec::Ulid vault, std::string path, bool recursive) = 0;
  // Whole files, all in one pool task: callers that want many small files (a calendar's
  // events, the pages a search catch-up indexes) would otherwise pay a thread wake-up per
  // block. One answer per path, in order: the bytes, not_found, the path's error, or the io
  // kind file_too_large for a file above `max_size` bytes. The index is not consulted, the
  // operation lock not taken (writes put files in place by renaming); the store's own files
  // are not_found.
  virtual StoreTask<std::vector<Result<std::string, StoreError>>> read_files(codec::Ulid vault,
                                                                             std::vector<std::string> paths,
                                                                             std::uint64_t max_size) = 0;
  // The paths of every file of the vault, as a recursive list of the root would give them,
  // without folders or the rest of each entry.
  virtual StoreTask<std::vector<std::string>> file_paths(codec::Ulid vault) = 0;
  virtual StoreTask<std::string> journal_id(codec::Ulid vault) = 0;
  virtual StoreTask<ChangePage> changes(codec::Ulid vault, std::uint64_t since, std::uint64_t limit) = 0;
  // Every change recorded after this call; a vault not open gives a closed receiver.
  virtual ChangeReceiver subscribe(const codec::Ulid& vault) = 0;
};

}  // namespace nimbrel::vaultstore
