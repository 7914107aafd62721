#pragma once
// An open vault copy, and opening one: open_store makes the settings folder,
// refuses a copy another data folder keeps (copy_keeper.h), takes the copy's lock,
// clears leftovers of earlier runs, opens the index, or builds it afresh from
// the disk when it is missing or belongs to no or another vault, and answers the
// OpenStore that the registry then holds. Opening is blocking: one task on the
// blocking pool.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/vaultstore/ignore_cache.h"
#include "libs/vaultstore/journal.h"
#include "libs/vaultstore/rescan_walk.h"
#include "libs/vaultstore/store_lock.h"
#include "libs/vaultstore/vault_index.h"
#include "libs/vaultstore/vault_store.h"
#include "libs/vaultstore/versions.h"
#include "platform/runtime/async_mutex.h"

namespace nimbrel::runtime {
class BlockingPool;
}

namespace nimbrel::vaultstore {

// What an open store takes of its registry and its opening, fixed while it stays open.
struct StoreSettings {
  // The registry's keep-versions switch as it was when the store was opened.
  bool keep_versions = false;
  // The time of opening: trash and versions are purged against it, and the
  // first purge a write starts comes 24 hours after it.
  Clock::time_point opened_at = Clock::now();
  // The wall clock the purge gate reads (tests set their own).
  std::function<Clock::time_point()> clock = [] { return Clock::now(); };
  // How long an open waits for another holder of the copy to let go before it refuses.
  std::chrono::milliseconds lock_wait = std::chrono::seconds(2);
  // The id of the data folder opening the copy (copy_keeper.h): a copy another keeps is
  // refused, one no data folder keeps yet becomes its own. Empty: not checked.
  std::string keeper;
};

// One open vault copy, shared by every operation in flight.
class OpenStore {
 public:
  // `lock`, when given, is held until the store goes: its copy stays this store's alone.
  OpenStore(std::filesystem::path root, std::shared_ptr<VaultIndex> index, StoreSettings settings = {},
            std::optional<StoreLock> lock = std::nullopt);

  const std::filesystem::path root;
  const std::shared_ptr<VaultIndex> index;
  runtime::BroadcastSender<Change> changes;
  runtime::AsyncMutex op_lock;
  // Whether a write keeps the replaced content of a text page (versions.h).
  const bool keep_versions;
  // Whether the copy's disk takes names that differ in case only as one (folded_names.h), as
  // its settings folder showed at the open.
  const bool folds_case;
  // The last-purge time; a write that kept a version asks it whether to purge.
  PurgeGate purge_gate;

  Clock::time_point now() const { return clock_(); }

  // A file is on disk that the index may not name (its record failed and could not be
  // undone): the next open rescans the copy, however this store ends.
  void keep_unclean() {
    if (lock_) lock_->keep_unclean();
  }

  // Whether the log said already that the copy's file system refuses hard links.
  std::atomic<bool> links_refused_noted{false};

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
  // What the latest rescan left out that never syncs (rescan_folder), by path.
  std::vector<SkippedEntry> skipped_names() const;
  // Records the changes in one journal transaction and publishes them; after a change of
  // the root ignore file, the rescan that follows is recorded and published too.
  StoreTask<std::vector<Change>> record_and_publish(runtime::BlockingPool& pool,
                                                    std::vector<PendingChange> pending,
                                                    bool then_rescan);

 private:
  std::function<Clock::time_point()> clock_;
  std::optional<StoreLock> lock_;
  IgnoreCache ignore_;
  std::shared_ptr<runtime::Guarded<std::vector<SkippedEntry>>> skipped_ =
      std::make_shared<runtime::Guarded<std::vector<SkippedEntry>>>();
};

struct OpenedStore {
  std::shared_ptr<OpenStore> store;
  std::size_t staged_removed = 0;  // entries cleared from .nimbrel/tmp
  bool built_afresh = false;
  // Changes the open recorded from the disk after a run that had not closed the store.
  std::optional<std::size_t> rescanned_after_unclean_end;
  std::size_t trash_removed = 0;   // entries purged from .trash
};

// Opens the copy in `root` as described above, purging against settings.opened_at.
Result<OpenedStore, StoreError> open_store(const std::filesystem::path& root, const codec::Ulid& vault,
                                           StoreSettings settings = {});

// The entry of a file on disk that the index does not hold: its size, last
// write, hash of its bytes, rev 0. Missing or a folder: not found. Blocking.
Result<Entry, StoreError> stat_on_disk(const std::filesystem::path& root, std::string_view path);

// Ok when the disk holds what the index recorded at `path`: the same size and modification
// time to the millisecond (as a rescan compares them), or no file when the index has none (a
// folder is left to the operation to refuse). Otherwise the conflict error with the entry on
// disk. Blocking.
Result<void, StoreError> check_disk_as_indexed(const std::filesystem::path& root, std::string_view path,
                                               const std::optional<Entry>& indexed);

}  // namespace nimbrel::vaultstore
