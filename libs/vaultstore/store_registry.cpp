#include "libs/vaultstore/vault_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "libs/vaultstore/disk_moves.h"
#include "libs/vaultstore/rescan.h"
#include "libs/vaultstore/store_task.h"
#include "platform/crypto/blake3.h"

namespace nimbrel::vaultstore {
namespace {

StoreError not_found() { return StoreError{StoreError::NotFound{}}; }
StoreError lock_poisoned() { return io_other("store lock poisoned"); }

}  // namespace

OpenStore::OpenStore(std::filesystem::path root_folder, std::shared_ptr<VaultIndex> vault_index,
                     StoreSettings settings)
    : root(std::move(root_folder)),
      index(std::move(vault_index)),
      changes(runtime::make_broadcast<Change>(change_broadcast_capacity).first),
      keep_versions(settings.keep_versions),
      purge_gate(settings.opened_at),
      clock_(std::move(settings.clock)),
      ignore_(root) {}

bool OpenStore::is_ignored(std::string_view path) { return is_ignored_file(*ignore_rules(), path); }

StoreTask<std::vector<Change>> OpenStore::rescan(runtime::BlockingPool& pool) {
  reload_ignore_rules();
  auto job = [index = index, root = root, rules = ignore_rules()] {
    return rescan_folder(*index, root, *rules);
  };
  co_return co_await detail::blocking_task(pool, "rescan task", std::move(job));
}

void OpenStore::publish(const std::vector<Change>& recorded) {
  for (const auto& change : recorded) changes.send(change);
}

StoreTask<std::vector<Change>> OpenStore::record_and_publish(runtime::BlockingPool& pool,
                                                             std::vector<PendingChange> pending,
                                                             bool then_rescan) {
  auto record_job = [index = index, pending = std::move(pending)] { return index->record_change(pending); };
  auto recorded = co_await detail::blocking_task(pool, "db task", std::move(record_job));
  if (!recorded) co_return fail(recorded.error());
  publish(*recorded);
  if (then_rescan) {
    auto rescanned = co_await rescan(pool);
    if (!rescanned) co_return fail(rescanned.error());
    publish(*rescanned);
  }
  co_return std::move(*recorded);
}

Result<void, StoreError> check_parent_rev(const std::optional<Entry>& current,
                                          std::optional<std::uint64_t> parent_rev) {
  if (!parent_rev) return {};
  if (current) {
    if (*parent_rev == current->rev) return {};
    return fail(StoreError{StoreError::Conflict{*current}});
  }
  if (*parent_rev == 0) return {};
  return fail(not_found());
}

Result<Entry, StoreError> stat_on_disk(const std::filesystem::path& root, std::string_view path) {
  auto folder = open_vault_folder(root);
  if (!folder) return fail(folder.error());
  auto st = stat_beneath(folder->get(), path);
  if (!st) return fail(st.error());
  if (!*st || S_ISDIR((*st)->st_mode)) return fail(not_found());
  auto file = open_file_beneath(folder->get(), path, O_RDONLY);
  if (!file) return fail(file.error());
  crypto::Blake3Hasher hasher;
  std::vector<std::uint8_t> block(65536);
  for (;;) {
    const ssize_t n = ::read(file->get(), block.data(), block.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_errno(errno));
    }
    hasher.update(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(n)));
  }
  const FileStat stat = file_stat_of(**st);
  Entry entry;
  entry.path = std::string(path);
  entry.hash = contracts::content_hash_of(hasher.finalize());
  entry.size = stat.size;
  entry.mod_time = stat.modified;
  return entry;
}

StoreRegistry::StoreRegistry(runtime::BlockingPool& pool) : pool_(pool) {}

std::shared_ptr<OpenStore> StoreRegistry::make_store(std::filesystem::path root,
                                                     const OpenedIndex& opened) const {
  StoreSettings settings;
  settings.keep_versions = keep_versions();
  settings.opened_at = opened.opened_at;
  return std::make_shared<OpenStore>(std::move(root), opened.index, std::move(settings));
}

Result<std::shared_ptr<OpenStore>, StoreError> StoreRegistry::get(const codec::Ulid& vault) {
  auto map = stores_.read();
  if (!map) return fail(lock_poisoned());
  const auto found = (*map)->find(vault);
  if (found == (*map)->end()) return fail(not_found());
  return found->second;
}

Result<void, StoreError> StoreRegistry::insert(const codec::Ulid& vault, std::shared_ptr<OpenStore> store) {
  std::shared_ptr<OpenStore> replaced;
  auto map = stores_.write();
  if (!map) return fail(lock_poisoned());
  auto& slot = (**map)[vault];
  replaced = std::exchange(slot, std::move(store));
  return {};
}

Result<void, StoreError> StoreRegistry::close(const codec::Ulid& vault) {
  std::shared_ptr<OpenStore> removed;  // released after the lock
  auto map = stores_.write();
  if (!map) return fail(lock_poisoned());
  const auto found = (*map)->find(vault);
  if (found == (*map)->end()) return fail(not_found());
  removed = std::move(found->second);
  (*map)->erase(found);
  return {};
}

std::vector<codec::Ulid> StoreRegistry::open_ids() {
  std::vector<codec::Ulid> ids;
  auto map = stores_.read();
  if (!map) return ids;
  for (const auto& [id, store] : **map) ids.push_back(id);
  return ids;
}

Result<std::filesystem::path, StoreError> StoreRegistry::root(const codec::Ulid& vault) {
  auto store = get(vault);
  if (!store) return fail(store.error());
  return (*store)->root;
}

Result<bool, StoreError> StoreRegistry::is_ignored(const codec::Ulid& vault, std::string_view path) {
  auto store = get(vault);
  if (!store) return fail(store.error());
  return (*store)->is_ignored(path);
}

StoreTask<std::vector<Change>> StoreRegistry::rescan(codec::Ulid vault) {
  auto store = get(vault);
  if (!store) co_return fail(store.error());
  auto guard = co_await (*store)->op_lock.lock();
  if (!guard) co_return fail(io_other("operation cancelled"));
  auto recorded = co_await (*store)->rescan(pool_);
  if (!recorded) co_return fail(recorded.error());
  (*store)->publish(*recorded);
  co_return std::move(*recorded);
}

ChangeReceiver StoreRegistry::subscribe(const codec::Ulid& vault) {
  auto store = get(vault);
  if (store) return (*store)->changes.subscribe();
  // A channel whose only sender is gone at once: the first receive reports it closed.
  return runtime::make_broadcast<Change>(1).second;
}

Result<std::string, StoreError> read_journal_id(StoreRegistry& registry, const codec::Ulid& vault) {
  auto store = registry.get(vault);
  if (!store) return fail(store.error());
  auto id = (*store)->index->get_meta("journal_id");
  if (!id) return fail(id.error());
  if (!*id) return fail(not_found());
  return std::move(**id);
}

StoreTask<std::string> StoreRegistry::journal_id(codec::Ulid vault) {
  co_return read_journal_id(*this, vault);
}

}  // namespace nimbrel::vaultstore
