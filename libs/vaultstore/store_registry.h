#pragma once
// The process's registry of open vault copies and the one implementation of
// the VaultStore interface (vault_store.h). Index work, stats and file I/O run
// on the blocking pool; a task that fails there reports "db task: ",
// "stat task: ", "rescan task: ", "trash task: ", "move task: ",
// "version task: " or "read task: " and the failure.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/vaultstore/open_store.h"
#include "libs/vaultstore/staged_put.h"
#include "libs/vaultstore/vault_store.h"
#include "platform/runtime/guarded.h"

namespace nimbrel::runtime {
class BlockingPool;
}

namespace nimbrel::vaultstore {

class StoreRegistry final : public VaultStore {
 public:
  // `pool` runs the blocking work and must outlive the registry and its streams.
  explicit StoreRegistry(runtime::BlockingPool& pool);

  // The keep-versions switch, off in a new registry; a store copies it when it
  // is opened (store_settings), so a change reaches only stores opened afterwards.
  bool keep_versions() const { return keep_versions_.load(); }
  void set_keep_versions(bool on) { keep_versions_.store(on); }
  // What open_store gives a store opened now: the switch as it is, the time now.
  StoreSettings store_settings() const;

  Result<std::shared_ptr<OpenStore>, StoreError> get(const codec::Ulid& vault);
  Result<void, StoreError> insert(const codec::Ulid& vault, std::shared_ptr<OpenStore> store);
  Result<void, StoreError> close(const codec::Ulid& vault);
  std::vector<codec::Ulid> open_ids();
  Result<std::filesystem::path, StoreError> root(const codec::Ulid& vault);
  Result<bool, StoreError> is_ignored(const codec::Ulid& vault, std::string_view path);
  StoreTask<std::vector<Change>> rescan(codec::Ulid vault);
  // Whether the vault's open copy is on a disk that ignores case; none for a vault not open.
  std::optional<bool> folds_case(const codec::Ulid& vault);
  // What the vault's latest rescan left out that never syncs; empty for a vault not open.
  std::vector<SkippedEntry> skipped_names(const codec::Ulid& vault);
  // Whether the journal shows the file at `path` with this content at some time (a put, or
  // a rename onto it): the file grew out of it.
  StoreTask<bool> journal_holds(codec::Ulid vault, std::string path, contracts::ContentHash hash);

  StoreTask<ReadAnswer> read(codec::Ulid vault, std::string path) override;
  // Read from the copy on disk.
  StoreTask<std::vector<Result<std::string, StoreError>>> read_files(codec::Ulid vault, std::vector<std::string> paths,
                                                                     std::uint64_t max_size) override;
  StoreTask<Entry> write(codec::Ulid vault, std::string path, BoxedByteStream body,
                         WriteIntent intent) override;
  // Writes the staged puts in the order given, each as write would (the same checks and
  // answers), under one hold of the operation lock and in one pool task: each is moved into
  // place until one fails; then every folder that received a file is synced once, and the
  // puts moved are recorded, with their chunk lists, in one journal transaction, then
  // published. A put that fails stops the commit there: the ones before it are written.
  // Nothing is recorded before the files it names are on disk.
  StoreTask<StagedCommit> commit_staged(codec::Ulid vault, std::vector<StagedPut> puts);
  StoreTask<Entry> entry(codec::Ulid vault, std::string path) override;
  StoreTask<Entry> remove(codec::Ulid vault, std::string path, WriteIntent intent) override;
  StoreTask<Entry> rename(codec::Ulid vault, std::string from, std::string to, WriteIntent intent) override;
  StoreTask<std::vector<Entry>> list(codec::Ulid vault, std::string path, bool recursive) override;
  // Read from the index.
  StoreTask<std::vector<std::string>> file_paths(codec::Ulid vault) override;
  // The paths and sizes of the indexed files that match one of the GLOB patterns (bound as
  // values, never part of the statement), in path order.
  StoreTask<std::vector<PathAndSize>> files_matching(codec::Ulid vault, std::vector<std::string> patterns);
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

// Passes when there is no parent_rev, when it equals the current entry's rev,
// or when it is 0 and there is no current entry; else conflict with the current
// entry, or not found.
Result<void, StoreError> check_parent_rev(const std::optional<Entry>& current,
                                          std::optional<std::uint64_t> parent_rev);

// One journal page, read on the calling thread (blocking). since and limit
// above 2^63-1 act as 2^63-1; the first bad row fails the whole page.
Result<ChangePage, StoreError> read_change_page(VaultIndex& index, std::uint64_t since, std::uint64_t limit);

// The journal id of an open vault, read on the calling thread.
Result<std::string, StoreError> read_journal_id(StoreRegistry& registry, const codec::Ulid& vault);

}  // namespace nimbrel::vaultstore
