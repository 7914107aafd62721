// Deleting into the trash.
#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/io_error.h"
#include "libs/vaultstore/open_store.h"
#include "libs/vaultstore/store_path.h"
#include "libs/vaultstore/store_registry.h"
#include "libs/vaultstore/store_task.h"
#include "libs/vaultstore/trash.h"

namespace nimbrel::vaultstore {
namespace {

// What a delete answers with: the hash of no bytes, and the time of the delete as the modification
// time.
Entry deleted_entry(std::string path, std::uint64_t rev, bool is_dir, codec::UtcTime when) {
  Entry entry;
  entry.path = std::move(path);
  entry.hash = contracts::hash_bytes(std::string_view());
  entry.mod_time = when;
  entry.rev = rev;
  entry.is_dir = is_dir;
  return entry;
}

// The move comes first, since a parent folder can only become empty once the item has left it. A
// failed move returns before any pruning.
Result<void, StoreError> trash_and_prune(const std::filesystem::path& root, const std::string& path) {
  if (auto moved = move_to_trash(root, path); !moved) return moved;
  prune_empty_folders(root, path);
  return {};
}

}  // namespace

// The guard lives in the coroutine's frame until it returns, so the lookup, the checks, the move
// to the trash and the recording all run under one hold of op_lock. The path is checked and the
// store found before waiting for it.
StoreTask<Entry> StoreRegistry::remove(codec::Ulid vault, std::string path, WriteIntent intent) {
  auto checked = detail::changeable_path(std::move(path));
  if (!checked) co_return fail(checked.error());
  path = std::move(*checked);
  auto found = get(vault);
  if (!found) co_return fail(found.error());
  const std::shared_ptr<OpenStore> store = std::move(*found);
  auto guard = co_await store->op_lock.lock();
  if (!guard) co_return fail(cancelled());

  // An untracked path skips the index: no revision or disk check, no recorded change, and the
  // answer carries rev 0.
  if (store->is_untracked(path)) {
    // Only whether it reads as a file matters: anything else is taken for a folder.
    auto hash_job = [root = store->root, path] { return stat_on_disk(root, path); };
    // Run on the pool directly to keep two failures apart: the outer result is the task's own and
    // fails the delete, while the inner one is the stat's and only decides is_dir.
    auto hashed = co_await pool_.run(std::move(hash_job));
    if (!hashed) co_return fail(io_other("stat task: " + hashed.error().message()));
    const bool is_dir = !*hashed;
    auto trash_job = [root = store->root, path] { return trash_and_prune(root, path); };
    auto trashed = co_await detail::blocking_task(pool_, "trash task", std::move(trash_job));
    if (!trashed) co_return fail(trashed.error());
    co_return deleted_entry(path, 0, is_dir, std::chrono::system_clock::now());
  }

  auto lookup_job = [index = store->index, path] { return stat_indexed(*index, path); };
  auto current = co_await detail::blocking_task(pool_, "db task", std::move(lookup_job));
  if (!current) co_return fail(current.error());
  // Checked before anything moves, so a refusal leaves both disk and index as they were.
  if (auto ok = check_parent_rev(*current, intent.parent_rev); !ok) co_return fail(ok.error());
  // Compares a single file only; a folder is deleted without this check even when the intent asks
  // for it.
  if (intent.disk_as_indexed && !current->is_dir) {
    auto disk_job = [root = store->root, path, indexed = std::optional<Entry>(*current)] {
      return check_disk_as_indexed(root, path, indexed);
    };
    if (auto same = co_await detail::blocking_task(pool_, "stat task", std::move(disk_job)); !same)
      co_return fail(same.error());
  }

  // A folder's delete is recorded as one removal per file the index lists below it, so three
  // indexed files give three changes. A file on disk that the index does not know gets none.
  std::vector<Entry> files;
  if (current->is_dir) {
    auto list_job = [index = store->index, path] { return index->list_files(path); };
    auto listed = co_await detail::blocking_task(pool_, "db task", std::move(list_job));
    if (!listed) co_return fail(listed.error());
    files = std::move(*listed);
  } else {
    files.push_back(*current);
  }

  // Moved before it is recorded: if the move fails, no removal reaches the index or is published.
  auto trash_job = [root = store->root, path] { return trash_and_prune(root, path); };
  auto trashed = co_await detail::blocking_task(pool_, "trash task", std::move(trash_job));
  if (!trashed) co_return fail(trashed.error());

  // Taken once, so that every change of this delete and the returned entry carry the same time.
  const codec::UtcTime when = std::chrono::system_clock::now();
  std::vector<PendingChange> pending;
  pending.reserve(files.size());
  for (const auto& file : files) {
    pending.push_back(PendingChange{.origin = intent.origin, .path = file.path, .from_path = {}, .hash = {},
                                    .size = 0, .mod_time = when, .op = ChangeOp::remove});
  }
  auto recorded = co_await store->record_and_publish(pool_, std::move(pending), path == shared_ignore_file);
  if (!recorded) co_return fail(recorded.error());
  // The last change's revision stands for the whole delete: revs 41, 42 and 43 answer 43. With
  // nothing recorded, the entry keeps the revision it had.
  const std::uint64_t rev = recorded->empty() ? current->rev : recorded->back().rev;
  co_return deleted_entry(std::move(path), rev, current->is_dir, when);
}

}  // namespace nimbrel::vaultstore
