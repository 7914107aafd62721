// Renaming files and folders.
#include "libs/contracts/vault_path.h"
#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/folded_names.h"
#include "libs/vaultstore/io_error.h"
#include "libs/vaultstore/store_path.h"
#include "libs/vaultstore/store_registry.h"
#include "libs/vaultstore/store_task.h"
#include "libs/vaultstore/trash.h"

namespace nimbrel::vaultstore {
namespace {

// Never onto an existing item: something the index does not know may be there,
// and the store keeps no copy of it.
// An item the index does not know at the target, or one that a disk ignoring case holds under
// another name, is refused as the name taken that it is.
Result<void, StoreError> move_and_prune(const std::filesystem::path& root, const std::string& from,
                                        const std::string& to) {
  auto folder = open_vault_folder(root);
  if (!folder) return fail(folder.error());
  if (auto moved = rename_beneath(folder->get(), from, to, Replace::refused); !moved) {
    // Only a taken name is looked into further; other failures go back as they are.
    if (io_code_of(moved.error()) != std::errc::file_exists) return moved;
    auto there = names_on_disk(root, to, [](std::string_view) { return false; });
    // If the item in the way cannot be found, the error of the move itself stands.
    if (!there || !there->exists) return moved;
    return fail(name_taken(entry_in_the_way(root, there->path, std::nullopt), to));
  }
  // Only after the move: the folders above the old path may now hold nothing.
  prune_empty_folders(root, from);
  return {};
}

// What the index holds at both ends. An empty `to` means that it knows nothing at the target,
// which is what a rename needs.
struct RenameLookup {
  Entry from;
  std::optional<Entry> to;
};

// A missing source is an error, but a missing target is the good case, so only its NotFound is
// turned into an empty value. Another failure at the target must not pass for a free name.
Result<RenameLookup, StoreError> lookup_both(VaultIndex& index, const std::string& from, const std::string& to) {
  auto source = stat_indexed(index, from);
  if (!source) return fail(source.error());
  auto target = stat_indexed(index, to);
  if (target) return RenameLookup{std::move(*source), std::move(*target)};
  if (!target.error().is<StoreError::NotFound>()) return fail(target.error());
  return RenameLookup{std::move(*source), std::nullopt};
}

// The file rows that the rename has to carry over: those of a folder's files, or the single row of
// a file.
Result<std::vector<Entry>, StoreError> rows_to_move(VaultIndex& index, const Entry& source) {
  if (source.is_dir) return index.list_files(source.path);
  auto row = index.file_entry(source.path);
  if (!row) return fail(row.error());
  if (!*row) return fail(not_found());
  return std::vector<Entry>{std::move(**row)};
}

// Something on disk at the target: the entry it reads as (conflict), or why not.
Result<std::optional<StoreError>, StoreError> disk_target(const std::filesystem::path& root, const std::string& to) {
  auto folder = open_vault_folder(root);
  if (!folder) return fail(folder.error());
  auto st = stat_beneath(folder->get(), to);
  // A failed stat counts as nothing there. The move that follows still refuses to replace an item,
  // so this check only gives the better answer.
  if (!st || !*st) return std::optional<StoreError>();
  auto there = stat_on_disk(root, to);
  // An inner error, like the conflict below: the check itself ran, and its answer is that the
  // rename must stop.
  if (!there) return std::optional<StoreError>(there.error());
  return std::optional<StoreError>(name_taken(std::move(*there), to));
}

}  // namespace

// Goes one of two ways under a single hold of op_lock. An untracked source is moved on disk and a
// rescan finds what changed. A tracked one is looked up in the index, moved on disk, then recorded
// and published. The move comes before the record, so a move that is refused leaves the journal as
// it was.
StoreTask<Entry> StoreRegistry::rename(codec::Ulid vault, std::string from, std::string to, WriteIntent intent) {
  auto source = detail::changeable_path(std::move(from));
  if (!source) co_return fail(source.error());
  from = std::move(*source);
  auto target = detail::changeable_path(std::move(to));
  if (!target) co_return fail(target.error());
  to = std::move(*target);
  // Compared in normal form, which is why both paths are checked first. Renaming "a" to "a/b"
  // would put a folder inside itself.
  if (contracts::is_within(to, from)) {
    co_return fail(io_kind(std::errc::invalid_argument, "rename target is the source or inside it"));
  }
  auto found = get(vault);
  if (!found) co_return fail(found.error());
  const std::shared_ptr<OpenStore> store = std::move(*found);
  auto guard = co_await store->op_lock.lock();
  if (!guard) co_return fail(io_other("operation cancelled"));

  // For a source the store does not track, the target is looked for on disk instead of in the
  // index.
  if (store->is_untracked(from)) {
    auto target_job = [root = store->root, to] { return disk_target(root, to); };
    auto target = co_await detail::blocking_task(pool_, "stat task", std::move(target_job));
    if (!target) co_return fail(target.error());
    if (*target) co_return fail(std::move(**target));
    auto move_job = [root = store->root, from, to] { return move_and_prune(root, from, to); };
    auto moved = co_await detail::blocking_task(pool_, "move task", std::move(move_job));
    if (!moved) co_return fail(moved.error());
    // What the move makes visible enters the journal through the rescan.
    auto rescanned = co_await store->rescan(pool_);
    if (!rescanned) co_return fail(rescanned.error());
    store->publish(*rescanned);
    co_return co_await store->stat(pool_, std::move(to));
  }

  auto lookup_job = [index = store->index, from, to] { return lookup_both(*index, from, to); };
  auto looked = co_await detail::blocking_task(pool_, "db task", std::move(lookup_job));
  if (!looked) co_return fail(looked.error());
  // The source exists at this point, so a parent_rev other than its rev is a conflict and not
  // NotFound.
  if (auto ok = check_parent_rev(looked->from, intent.parent_rev); !ok) co_return fail(ok.error());
  if (looked->to) co_return fail(name_taken(std::move(*looked->to), to));

  // Collected before the move, from the old paths; the new paths are built from these rows below.
  auto rows_job = [index = store->index, source = looked->from] { return rows_to_move(*index, source); };
  auto rows = co_await detail::blocking_task(pool_, "db task", std::move(rows_job));
  if (!rows) co_return fail(rows.error());

  auto move_job = [root = store->root, from, to] { return move_and_prune(root, from, to); };
  auto moved = co_await detail::blocking_task(pool_, "move task", std::move(move_job));
  if (!moved) co_return fail(moved.error());

  // One set of rules judges all the rows. A rescan further down may bring in others.
  const auto rules = store->ignore_rules();
  std::vector<PendingChange> pending;
  pending.reserve(rows->size());
  for (const auto& row : *rows) {
    // Swaps the front of the path and keeps the rest: from "a" to "b/c", the row "a/x.md" keeps
    // "/x.md" and becomes "b/c/x.md". For a single file the rest is empty and the result is `to`.
    // This relies on each row's path starting with `from`.
    auto checked = detail::checked_path(to + row.path.substr(from.size()));
    if (!checked) co_return fail(checked.error());
    std::string moved_to = std::move(*checked);
    if (moved_to == local_ignore_file || rules->matches(moved_to, false)) {
      // Gone from where the store looks: the old path is deleted.
      pending.push_back(PendingChange{.origin = intent.origin, .path = row.path, .from_path = {}, .hash = {},
                                      .size = 0, .mod_time = std::chrono::system_clock::now(),
                                      .op = ChangeOp::remove});
    } else {
      // Each file gets a change of its own, even when a folder was renamed. Hash, size and time
      // are taken over from the row, as a move leaves the content alone.
      pending.push_back(PendingChange{.origin = intent.origin, .path = std::move(moved_to), .from_path = row.path,
                                      .hash = row.hash, .size = row.size, .mod_time = row.mod_time,
                                      .op = ChangeOp::rename});
    }
  }
  // The changes of all the files go to the index in one call.
  auto record_job = [index = store->index, pending = std::move(pending)] { return index->record_change(pending); };
  auto recorded = co_await detail::blocking_task(pool_, "db task", std::move(record_job));
  if (!recorded) co_return fail(recorded.error());
  // Published ahead of the rescan's changes, so subscribers see the rename first, in the order of
  // recording.
  store->publish(*recorded);

  // Files the rules hid may now show, or shown ones hide.
  if (store->ignore_rules()->size() > 0 || from == shared_ignore_file || to == shared_ignore_file) {
    // Still under the guard taken above, so no other operation that takes op_lock comes between
    // the rename and this scan.
    auto rescanned = co_await store->rescan(pool_);
    if (!rescanned) co_return fail(rescanned.error());
    store->publish(*rescanned);
  }
  // Asked for anew rather than built from the rows: a renamed folder is not among them, and the
  // rescan may have changed what the store holds at `to`.
  co_return co_await store->stat(pool_, std::move(to));
}

}  // namespace nimbrel::vaultstore
