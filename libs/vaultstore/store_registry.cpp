/*
 * Keeps the map from vault ids to open stores; most calls look a store up there and pass the work
 * on to it. Lookups hold the map's lock for reading, insert and close hold it for writing, and
 * each hold is short. get hands out a shared pointer, so a caller that already has a store can
 * finish with it after close has taken it off the map. Work that changes a store is ordered by
 * that store's op_lock, not by the map's lock.
 */
#include "libs/vaultstore/store_registry.h"

#include "libs/vaultstore/io_error.h"
#include "libs/vaultstore/store_task.h"

namespace nimbrel::vaultstore {
namespace {

StoreError lock_poisoned() { return io_other("store lock poisoned"); }

}  // namespace

Result<void, StoreError> check_parent_rev(const std::optional<Entry>& current,
                                          std::optional<std::uint64_t> parent_rev) {
  if (!parent_rev) return {};
  // With the entry at rev 7, a parent_rev of 7 passes, while 5 or 0 is a conflict that carries the
  // entry.
  if (current) {
    if (*parent_rev == current->rev) return {};
    return fail(StoreError{StoreError::Conflict{*current}});
  }
  if (*parent_rev == 0) return {};
  return fail(not_found());
}

StoreRegistry::StoreRegistry(runtime::BlockingPool& pool) : pool_(pool) {}

StoreSettings StoreRegistry::store_settings() const {
  StoreSettings settings;
  settings.keep_versions = keep_versions();
  return settings;
}

Result<std::shared_ptr<OpenStore>, StoreError> StoreRegistry::get(const codec::Ulid& vault) {
  auto map = stores_.read();
  if (!map) return fail(lock_poisoned());
  const auto found = (*map)->find(vault);
  if (found == (*map)->end()) return fail(not_found());
  return found->second;
}

Result<void, StoreError> StoreRegistry::insert(const codec::Ulid& vault, std::shared_ptr<OpenStore> store) {
  // Declared before the lock, so it is destroyed after it: if this was the last reference, the old
  // store is torn down without holding up other users of the map.
  std::shared_ptr<OpenStore> replaced;
  auto map = stores_.write();
  if (!map) return fail(lock_poisoned());
  // A vault new to the map gets a null slot here, and then there is nothing to replace.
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
  // Moved out first, so that the erase destroys only an empty pointer.
  removed = std::move(found->second);
  (*map)->erase(found);
  return {};
}

std::vector<codec::Ulid> StoreRegistry::open_ids() {
  std::vector<codec::Ulid> ids;
  auto map = stores_.read();
  // A poisoned lock reads as no open vaults, since the return type has no room for an error.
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
  // The store's own rescan is called with op_lock held, here as in write and rename. The guard
  // lasts past the publish, so changes go out before the next operation can record its own.
  auto guard = co_await (*store)->op_lock.lock();
  if (!guard) co_return fail(io_other("operation cancelled"));
  auto recorded = co_await (*store)->rescan(pool_);
  if (!recorded) co_return fail(recorded.error());
  (*store)->publish(*recorded);
  co_return std::move(*recorded);
}

std::vector<SkippedEntry> StoreRegistry::skipped_names(const codec::Ulid& vault) {
  auto store = get(vault);
  return store ? (*store)->skipped_names() : std::vector<SkippedEntry>{};
}

std::optional<bool> StoreRegistry::folds_case(const codec::Ulid& vault) {
  auto store = get(vault);
  return store ? std::optional<bool>((*store)->folds_case) : std::nullopt;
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
  // An index without the id gives the same error as a vault that is not open.
  if (!*id) return fail(not_found());
  return std::move(**id);
}

StoreTask<std::string> StoreRegistry::journal_id(codec::Ulid vault) {
  co_return read_journal_id(*this, vault);
}

}  // namespace nimbrel::vaultstore
