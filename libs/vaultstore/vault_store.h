#pragma once
// The vault store: the process's registry of open vault copies and the one
// implementation of the VaultStore interface through which everything else
// reaches a vault's files. Within one store, read, write, rename, remove and
// rescan hold the store's asynchronous operation lock (`op_lock`) for their
// whole run; entry, list, journal_id and changes do not take it. Index work,
// stats and file I/O run on the blocking pool; a task that fails there reports
// "db task: ", "stat task: ", "rescan task: ", "trash task: ", "move task: " or
// "version task: " and the failure.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/contracts/change.h"
#include "libs/contracts/entry.h"
#include "libs/vaultstore/byte_stream.h"
#include "libs/vaultstore/ignore_cache.h"
#include "libs/vaultstore/open_store.h"
#include "libs/vaultstore/vault_index.h"
#include "libs/vaultstore/versions.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/async_mutex.h"
#include "platform/runtime/broadcast.h"
#include "platform/runtime/guarded.h"

namespace nimbrel::runtime {
class BlockingPool;
}

namespace nimbrel::vaultstore {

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
  virtual StoreTask<std::string> journal_id(codec::Ulid vault) = 0;
  virtual StoreTask<ChangePage> changes(codec::Ulid vault, std::uint64_t since, std::uint64_t limit) = 0;
  // Every change recorded after this call; a vault not open gives a closed receiver.
  virtual ChangeReceiver subscribe(const codec::Ulid& vault) = 0;
};

// What an open store takes of its registry and its opening, fixed while it stays open.
struct StoreSettings {
  // The registry's keep-versions switch as it was when the store was opened.
  bool keep_versions = false;
  // The time of opening: the first purge a write starts comes 24 hours after it.
  Clock::time_point opened_at = Clock::now();
  // The wall clock the purge gate reads (tests set their own).
  std::function<Clock::time_point()> clock = [] { return Clock::now(); };
};

// One open vault copy, shared by every operation in flight.
class OpenStore {
 public:
  OpenStore(std::filesystem::path root, std::shared_ptr<VaultIndex> index, StoreSettings settings = {});

  const std::filesystem::path root;
  const std::shared_ptr<VaultIndex> index;
  runtime::BroadcastSender<Change> changes;
  runtime::AsyncMutex op_lock;
  // Whether a write keeps the replaced content of a text page (versions.h).
  const bool keep_versions;
  // The last-purge time; a write that kept a version asks it whether to purge.
  PurgeGate purge_gate;

  Clock::time_point now() const { return clock_(); }

  // The current rules, reloaded first when a rule file changed.
  std::shared_ptr<const IgnoreRules> ignore_rules() { return ignore_.ignore_rules(); }
  void reload_ignore_rules() { ignore_.reload_ignore_rules(); }
  // ".nimbrel/ignore.local", or a file the current rules ignore.
  bool is_ignored(std::string_view path);
  // An item on disk that the rules ignore (or ".nimbrel/ignore.local") with no
  // files row of its own or below it. Any failure answers false. Touches the
  // disk and the index on the calling thread.
  bool is_untracked(std::string_view path);
  // The entry the store answers for a path: indexed, else read from disk when
  // the path is one the store never indexes, else not found. The caller keeps
  // the store alive.
  StoreTask<Entry> stat(runtime::BlockingPool& pool, std::string path);
  // Reloads the rules and rescans on the pool; the caller holds op_lock and broadcasts.
  StoreTask<std::vector<Change>> rescan(runtime::BlockingPool& pool);
  void publish(const std::vector<Change>& recorded);
  // Records the changes in one journal transaction and publishes them; after a change of
  // the root ignore file, the rescan that follows is recorded and published too.
  StoreTask<std::vector<Change>> record_and_publish(runtime::BlockingPool& pool,
                                                    std::vector<PendingChange> pending,
                                                    bool then_rescan);

 private:
  std::function<Clock::time_point()> clock_;
  IgnoreCache ignore_;
};

// Passes when there is no parent_rev, when it equals the current entry's rev,
// or when it is 0 and there is no current entry; else conflict with the current
// entry, or not found.
Result<void, StoreError> check_parent_rev(const std::optional<Entry>& current,
                                          std::optional<std::uint64_t> parent_rev);

// The entry of a file on disk that the index does not hold: its size, last
// write, hash of its bytes, rev 0. Missing or a folder: not found. Blocking.
Result<Entry, StoreError> stat_on_disk(const std::filesystem::path& root, std::string_view path);

class StoreRegistry final : public VaultStore {
 public:
  // `pool` runs the blocking work and must outlive the registry and its streams.
  explicit StoreRegistry(runtime::BlockingPool& pool);

  // The keep-versions switch, off in a new registry; a store copies it when it
  // is made (make_store), so a change reaches only stores opened afterwards.
  bool keep_versions() const { return keep_versions_.load(); }
  void set_keep_versions(bool on) { keep_versions_.store(on); }
  // The OpenStore of a copy that open_store opened, with the switch copied now
  // and the last-purge time set to the time of opening; not yet inserted.
  std::shared_ptr<OpenStore> make_store(std::filesystem::path root, const OpenedIndex& opened) const;

  Result<std::shared_ptr<OpenStore>, StoreError> get(const codec::Ulid& vault);
  Result<void, StoreError> insert(const codec::Ulid& vault, std::shared_ptr<OpenStore> store);
  Result<void, StoreError> close(const codec::Ulid& vault);
  std::vector<codec::Ulid> open_ids();
  Result<std::filesystem::path, StoreError> root(const codec::Ulid& vault);
  Result<bool, StoreError> is_ignored(const codec::Ulid& vault, std::string_view path);
  StoreTask<std::vector<Change>> rescan(codec::Ulid vault);

  StoreTask<ReadAnswer> read(codec::Ulid vault, std::string path) override;
  StoreTask<Entry> write(codec::Ulid vault, std::string path, BoxedByteStream body,
                         WriteIntent intent) override;
  StoreTask<Entry> entry(codec::Ulid vault, std::string path) override;
  StoreTask<Entry> remove(codec::Ulid vault, std::string path, WriteIntent intent) override;
  StoreTask<Entry> rename(codec::Ulid vault, std::string from, std::string to, WriteIntent intent) override;
  StoreTask<std::vector<Entry>> list(codec::Ulid vault, std::string path, bool recursive) override;
  StoreTask<std::string> journal_id(codec::Ulid vault) override;
  StoreTask<ChangePage> changes(codec::Ulid vault, std::uint64_t since, std::uint64_t limit) override;
  ChangeReceiver subscribe(const codec::Ulid& vault) override;

  // Tests reach the lock to poison it.
  using Map = std::unordered_map<codec::Ulid, std::shared_ptr<OpenStore>>;
  runtime::RwGuarded<Map>& stores_for_test() { return stores_; }

 private:
  runtime::BlockingPool& pool_;
  std::atomic<bool> keep_versions_{false};
  runtime::RwGuarded<Map> stores_;
};

// One journal page, read on the calling thread (blocking). since and limit
// above 2^63-1 act as 2^63-1; the first bad row fails the whole page.
Result<ChangePage, StoreError> read_change_page(VaultIndex& index, std::uint64_t since, std::uint64_t limit);

// The journal id of an open vault, read on the calling thread.
Result<std::string, StoreError> read_journal_id(StoreRegistry& registry, const codec::Ulid& vault);

}  // namespace nimbrel::vaultstore
