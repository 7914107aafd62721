/*
 * Opens a vault copy and carries the operations of the open store. open_store works in a fixed
 * order: settings folder, keeper check, lock, keeper claim, clearing of leftovers, then the index,
 * which is reused, or rebuilt from the disk. The lock moves into the OpenStore at the end, so an
 * early return lets go of it. The store's coroutines run their index and disk work as jobs on the
 * blocking pool, while the free functions at the end read the disk on the calling thread.
 */
#include "libs/vaultstore/open_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/copy_keeper.h"
#include "libs/vaultstore/disk_moves.h"
#include "libs/vaultstore/folded_names.h"
#include "libs/vaultstore/io_error.h"
#include "libs/vaultstore/rescan.h"
#include "libs/vaultstore/store_area.h"
#include "libs/vaultstore/store_cleanup.h"
#include "libs/vaultstore/store_task.h"
#include "libs/vaultstore/versions.h"
#include "platform/crypto/blake3.h"
#include "platform/log/log.h"
#include "platform/sqlite/database_files.h"

namespace nimbrel::vaultstore {
namespace {

// The vault id is stored before the rescan. If the rescan fails, the next open therefore finds an
// index that matches its vault, and it is the unclean mark on the lock that makes it scan again.
Result<std::shared_ptr<VaultIndex>, StoreError> build_afresh(const std::filesystem::path& root,
                                                             const std::filesystem::path& file,
                                                             const codec::Ulid& vault) {
  auto db = VaultIndex::init_schema(file);
  if (!db) return fail(db.error());
  auto index = std::make_shared<VaultIndex>(std::move(*db));
  if (auto set = index->set_meta("vault_id", vault.to_string()); !set) return fail(set.error());
  // Generated anew for each build, unlike the vault id, which the caller supplies.
  if (auto set = index->set_meta("journal_id", codec::Ulid::generate().to_string()); !set) {
    return fail(set.error());
  }
  auto rules = IgnoreRules::load(root).second;
  auto recorded = rescan_folder(*index, root, *rules);
  if (!recorded) return fail(recorded.error());
  log::info(store_log_target, "journal rebuilt from disk",
            {{"vault", vault.to_string()}, {"files", static_cast<std::uint64_t>(recorded->size())}});
  return index;
}

}  // namespace

// Members are initialised in the order of their declaration, and disk_folds_case and ignore_ read
// the member `root`, so `root` must stay declared ahead of them. The parameter root_folder is
// already moved from by then. Only the sender of the broadcast pair is kept.
OpenStore::OpenStore(std::filesystem::path root_folder, std::shared_ptr<VaultIndex> vault_index,
                     StoreSettings settings, std::optional<StoreLock> lock)
    : root(std::move(root_folder)),
      index(std::move(vault_index)),
      changes(runtime::make_broadcast<Change>(change_broadcast_capacity).first),
      keep_versions(settings.keep_versions),
      folds_case(disk_folds_case(root)),
      purge_gate(settings.opened_at),
      clock_(std::move(settings.clock)),
      lock_(std::move(lock)),
      ignore_(root) {}

bool OpenStore::is_ignored(std::string_view path) { return is_ignored_file(*ignore_rules(), path); }

StoreTask<std::vector<Change>> OpenStore::rescan(runtime::BlockingPool& pool) {
  reload_ignore_rules();
  // The job captures shared pointers and copies instead of `this`, so it does not depend on the
  // store while it runs on the pool.
  auto job = [index = index, root = root, rules = ignore_rules(), kept = skipped_] {
    std::vector<SkippedEntry> skipped;
    auto recorded = rescan_folder(*index, root, *rules, &skipped);
    // A failed rescan leaves the list of the previous one in place.
    if (recorded) {
      std::sort(skipped.begin(), skipped.end(),
                [](const SkippedEntry& a, const SkippedEntry& b) { return a.path < b.path; });
      if (auto lock = kept->lock()) **lock = std::move(skipped);
    }
    return recorded;
  };
  co_return co_await detail::blocking_task(pool, "rescan task", std::move(job));
}

// Answers a copy, so the caller holds no lock while reading it; the list is empty when the guard
// cannot be locked.
std::vector<SkippedEntry> OpenStore::skipped_names() const {
  auto lock = skipped_->lock();
  return lock ? **lock : std::vector<SkippedEntry>{};
}

void OpenStore::publish(const std::vector<Change>& recorded) {
  for (const auto& change : recorded) changes.send(change);
}

// The pending changes and the rescan are recorded by separate jobs. If the rescan fails, the
// caller gets its error although the pending changes are already recorded and published. On
// success only the pending changes are returned; those of the rescan reach listeners through the
// broadcast alone.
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

StoreTask<Entry> OpenStore::stat(runtime::BlockingPool& pool, std::string path) {
  auto indexed_job = [index = index, path] { return stat_indexed(*index, path); };
  auto indexed = co_await detail::blocking_task(pool, "db task", std::move(indexed_job));
  // Failures other than not found are returned as they are, so a failing index is not hidden by an
  // answer from the disk.
  if (indexed || !indexed.error().is<StoreError::NotFound>()) co_return indexed;
  // A file that is neither indexed nor ignored stays not found, even when it is on the disk.
  if (!is_ignored(path)) co_return indexed;
  auto disk_job = [root = root, path] { return stat_on_disk(root, path); };
  co_return co_await detail::blocking_task(pool, "stat task", std::move(disk_job));
}

bool OpenStore::is_untracked(std::string_view path) {
  auto folder = open_vault_folder(root);
  if (!folder) return false;
  auto st = stat_beneath(folder->get(), path);
  if (!st || !*st) return false;
  // The local ignore file counts without asking the rules. For other paths the rules are told
  // whether the item is a folder.
  if (path != local_ignore_file && !ignore_rules()->matches(path, S_ISDIR((*st)->st_mode))) return false;
  // Indexed files below an ignored folder keep it on the tracked road.
  auto below = index->with_connection([&](sqlite::Connection& db) -> bool {
    // The empty path is the vault root. The range query below would look for paths starting with
    // "/", so the whole table is counted instead.
    if (path.empty()) {
      auto s = db.prepare_cached("SELECT COUNT(*) FROM files");
      // Inside this callback true means "indexed files may be below", so each failure answers true
      // and ends in false for the caller.
      if (!s) return true;
      auto row = s->step();
      if (!row || !*row) return true;
      auto count = s->column_int64(0);
      return !count || *count > 0;
    }
    auto s = db.prepare_cached("SELECT 1 FROM files WHERE path >= ?1 AND path < ?2 LIMIT 1");
    // "0" is the character right after "/" in ASCII, so the range holds just the paths below the
    // folder. For "docs" it runs from "docs/" up to "docs0": "docs/a.md" is inside,
    // "docs-old/a.md" sorts before it. Unlike LIKE, it gives "%" and "_" in a name no special
    // meaning.
    const std::string from = std::string(path) + "/", to = std::string(path) + "0";
    if (!s || !s->bind_all(from, to)) return true;
    auto row = s->step();
    return !row || *row;
  });
  if (!below || *below) return false;
  // The range leaves out the path itself, so its own row is looked up here. A failed lookup
  // answers false too.
  auto row = index->file_entry(path);
  return row && !*row;
}

Result<OpenedStore, StoreError> open_store(const std::filesystem::path& root, const codec::Ulid& vault,
                                           StoreSettings settings) {
  // One moment serves all the purges below, however long the opening takes.
  const Clock::time_point now = settings.opened_at;
  const std::string vault_text = vault.to_string();
  std::error_code made;
  std::filesystem::create_directories(root, made);
  // The error code is tested and not the return value, which is false also when the folder already
  // exists.
  if (made) return fail(io_code(made));
  auto root_fd = open_vault_folder(root);
  if (!root_fd) return fail(root_fd.error());
  if (auto private_area = open_folder_beneath(root_fd->get(), settings_folder, Missing::create); !private_area) {
    return fail(private_area.error());
  }
  // Another data folder's copy is refused before this open changes anything in it.
  if (!settings.keeper.empty()) {
    if (auto allowed = check_copy_keeper(root_fd->get(), root, settings.keeper); !allowed) {
      return fail(allowed.error());
    }
  }
  // Before anything below is cleared: the staging folder may hold another holder's live write.
  // Whatever fails from here on leaves the copy marked unclean, so that the next open rescans:
  // an unclean end before this one, or an index built afresh only in part, is not forgotten.
  auto lock = StoreLock::take(root_fd->get(), root, settings.lock_wait);
  if (!lock) return fail(lock.error());
  // Taken under the lock: a copy held open by another is not claimed by an open it refuses.
  if (!settings.keeper.empty()) {
    if (auto claimed = claim_copy(root_fd->get(), root, settings.keeper); !claimed) return fail(claimed.error());
  }
  // Kept in a local because the lock is later marked as completed and moved away.
  const bool unclean = lock->found_unclean();
  // Unlocked, another program may be writing into the staging folder right now.
  const bool shared = lock->shared();
  OpenedStore opened;
  auto staged = clear_staging(root, vault_text, shared ? std::optional(now) : std::nullopt);
  if (!staged) return fail(staged.error());
  opened.staged_removed = *staged;
  auto trash = purge_trash(root, now, vault_text);
  if (!trash) return fail(trash.error());
  opened.trash_removed = *trash;
  auto chunks = clear_stale_staged_chunks(root, now, vault_text, shared);
  if (!chunks) return fail(chunks.error());
  if (*chunks > 0) {
    log::info(store_log_target, "old staged chunks removed",
              {{"vault", vault_text}, {"chunks", static_cast<std::uint64_t>(*chunks)}});
  }
  auto versions = purge_versions(root, now);
  if (!versions) return fail(versions.error());
  if (*versions > 0) {
    log::info(store_log_target, "old versions purged",
              {{"vault", vault_text}, {"versions", static_cast<std::uint64_t>(*versions)}});
  }

  const auto file = root / ".nimbrel" / "index.db";
  auto present = stat_beneath(root_fd->get(), index_file);
  // A failed stat is an error, not a missing index: going on to the rebuild here would treat an
  // index that could not be examined as absent.
  if (!present) return fail(present.error());
  if (*present) {
    if (S_ISLNK((*present)->st_mode)) {
      // SQLite would follow it out of the vault folder.
      return fail(io_kind(std::errc::too_many_symbolic_link_levels,
                          "symbolic link refused: " + std::string(index_file)));
    }
    auto db = VaultIndex::init_schema(file);
    if (!db) return fail(db.error());
    auto index = std::make_shared<VaultIndex>(std::move(*db));
    auto found = index->vault_id();
    if (!found) return fail(found.error());
    // `found` is optional, and an empty one never equals a vault id, so an index without an id
    // goes on to the rebuild.
    if (*found == vault) {
      // Old chunk lists left behind do not stop the opening; the failure is only logged.
      if (auto pruned = index->prune_chunks(); !pruned) {
        log::warn(store_log_target, "could not prune old chunk lists",
                  {{"vault", vault_text}, {"error", pruned.error().message()}});
      }
      // The changes found are counted but not broadcast, since the OpenStore and its sender do not
      // exist yet.
      if (unclean) {
        // A run ended with the store open: a write may have been placed and never recorded.
        auto rules = IgnoreRules::load(root).second;
        auto recorded = rescan_folder(*index, root, *rules);
        if (!recorded) return fail(recorded.error());
        opened.rescanned_after_unclean_end = recorded->size();
        log::info(store_log_target, "copy rescanned after an unclean end",
                  {{"vault", vault_text}, {"changes", static_cast<std::uint64_t>(recorded->size())}});
      }
      // Must come after the rescan has succeeded, as an earlier return has to leave the unclean
      // mark, and before the lock is moved into the store.
      lock->open_completed();
      opened.store = std::make_shared<OpenStore>(root, std::move(index), std::move(settings), std::move(*lock));
      return opened;
    }
    if (*found) {
      log::warn(store_log_target, "index.db belongs to another vault; rebuilding",
                {{"vault", vault_text}, {"found", (*found)->to_string()}});
    } else {
      log::warn(store_log_target, "index.db has no vault id; rebuilding", {{"vault", vault_text}});
    }
    // The only handle: closing it here lets the files go with their -wal and -shm.
    index.reset();
    // A failed removal ends the opening, so build_afresh does not start on top of another vault's
    // rows.
    if (auto removed = sqlite::remove_database_files(file); !removed) {
      return fail(io_code(removed.error()));
    }
  }
  // Reached when no index file was there or when the one found has just been removed.
  auto index = build_afresh(root, file, vault);
  if (!index) return fail(index.error());
  lock->open_completed();
  opened.store = std::make_shared<OpenStore>(root, std::move(*index), std::move(settings), std::move(*lock));
  opened.built_afresh = true;
  return opened;
}

// Hashes the whole file, so the cost grows with its size. Size and modification time come from the
// stat made before the reading, and the entry's other fields keep their defaults.
Result<Entry, StoreError> stat_on_disk(const std::filesystem::path& root, std::string_view path) {
  auto folder = open_vault_folder(root);
  if (!folder) return fail(folder.error());
  auto st = stat_beneath(folder->get(), path);
  if (!st) return fail(st.error());
  if (!*st || S_ISDIR((*st)->st_mode)) return fail(not_found());
  auto file = open_file_beneath(folder->get(), path, O_RDONLY);
  if (!file) return fail(file.error());
  crypto::Blake3Hasher hasher;
  // Reading in blocks of 64 KiB keeps memory use the same for a file of any size.
  std::vector<std::uint8_t> block(65536);
  for (;;) {
    // A read may return fewer bytes than asked for; only the first n are hashed, and 0 marks the
    // end of the file.
    const ssize_t n = ::read(file->get(), block.data(), block.size());
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before it got any bytes, so it is tried again.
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

// Compares size and time first and hashes only when they differ or when just one side has a file.
// A match is therefore accepted without reading the content.
Result<void, StoreError> check_disk_as_indexed(const std::filesystem::path& root, std::string_view path,
                                               const std::optional<Entry>& indexed) {
  auto folder = open_vault_folder(root);
  if (!folder) return fail(folder.error());
  auto st = stat_beneath(folder->get(), path);
  if (!st) return fail(st.error());
  if (*st && S_ISDIR((*st)->st_mode)) return {};
  // The `files` table keeps whole milliseconds while the disk may be finer: 12.3456789 s on disk
  // and 12.345 s in the index both become 12345 and count as equal.
  const auto ms = [](auto time) { return std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch(); };
  // Nothing on disk and nothing indexed agree. With an indexed entry the code goes on, and
  // stat_on_disk then answers not found.
  if (!*st) {
    if (!indexed) return {};
  } else if (indexed && !indexed->is_dir) {
    const FileStat disk = file_stat_of(**st);
    if (disk.size == indexed->size && ms(disk.modified) == ms(indexed->mod_time)) return {};
  }
  auto now = stat_on_disk(root, path);
  // The conflict carries the file as it is now, with its fresh hash, so the caller can see what it
  // would have replaced.
  if (now) return fail(StoreError{StoreError::Conflict{std::move(*now)}});
  // A file that cannot be read is reported with its own error, not as a conflict.
  if (!now.error().is<StoreError::NotFound>()) return fail(now.error());
  // Gone from the disk: the index's entry, with nothing behind it any more.
  Entry gone = indexed ? *indexed : Entry{};
  // Set by hand for the case without an indexed entry: the file was there at the first stat and
  // vanished before stat_on_disk looked.
  gone.path = std::string(path);
  return fail(StoreError{StoreError::Conflict{std::move(gone)}});
}

}  // namespace nimbrel::vaultstore
