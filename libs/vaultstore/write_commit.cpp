#include "libs/vaultstore/write_commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <set>

#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/disk_moves.h"
#include "libs/vaultstore/folded_names.h"
#include "libs/vaultstore/ignore_rules.h"
#include "libs/vaultstore/io_error.h"
#include "libs/vaultstore/store_area.h"
#include "libs/vaultstore/store_registry.h"
#include "libs/vaultstore/system_calls.h"
#include "libs/vaultstore/versions.h"
#include "platform/fs/last_error.h"
#include "platform/log/log.h"

namespace nimbrel::vaultstore::detail {
namespace {

codec::UtcTime whole_millis(codec::UtcTime time) { return std::chrono::floor<std::chrono::milliseconds>(time); }

// Keeps the page's content as it is on disk before a write replaces it, then
// purges old versions when the store's last purge is a day old. Neither may
// fail the write: failures are logged.
void keep_replaced(OpenStore& store, const std::string& path) {
  if (auto kept = keep_version(store.root, path); !kept) {
    log::warn(store_log_target, "could not keep the replaced version",
              {{"path", path}, {"error", kept.error().message()}});
  }
  const auto now = store.now();
  if (!store.purge_gate.try_start(now)) return;
  auto purged = purge_versions(store.root, now);
  if (!purged) {
    log::warn(store_log_target, "version purge failed", {{"error", purged.error().message()}});
  } else if (*purged > 0) {
    log::info(store_log_target, "old versions purged", {{"versions", static_cast<std::uint64_t>(*purged)}});
  }
}

std::optional<StoreError> hash_mismatch(const WriteIntent& intent, const contracts::FileChunks& chunks) {
  if (!intent.expected_hash || *intent.expected_hash == chunks.hash.as_str()) return std::nullopt;
  auto expected = contracts::ContentHash::from_hex(*intent.expected_hash);
  // A text that is no content hash cannot match; it is reported as the hash error it is.
  if (!expected) return expected.error();
  return StoreError{StoreError::HashMismatch{*expected, chunks.hash}};
}

// What was at a write's path just before its move.
struct Replaced {
  bool present = false;
  // A second name under .nimbrel/tmp that keeps the replaced file's bytes until the record is
  // in; none where the link could not be made, or for anything but a file.
  std::optional<std::string> link;
  // Whether the disk can be put back as it was: from the link, or by removing the new file.
  bool can_put_back() const { return link || !present; }
};

// The errors of a file system without hard links (FAT, exFAT, many SMB and network shares),
// or of a file that takes no more names; not of a failing disk.
bool links_refused(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == EXDEV || error == ENOSYS;
}

// A write goes on without its put-back: a crash is covered by the unclean mark the open left,
// and a record that fails marks the store. Said once per store where the file system refuses
// links, every time for another failure.
void log_without_put_back(OpenStore& store, const std::string& path, int error) {
  if (!links_refused(error)) {
    log::warn(store_log_target, "could not keep the replaced file for a put-back",
              {{"path", path}, {"error", io_text(io_errno(error))}});
  } else if (!store.links_refused_noted.exchange(true)) {
    log::info(store_log_target, "the copy's file system refuses hard links: writes go without a put-back",
              {{"error", io_text(io_errno(error))}});
  }
}

Result<Replaced, StoreError> hold_replaced(OpenStore& store, const std::string& path) {
  auto folder = open_vault_folder(store.root);
  if (!folder) return fail(folder.error());
  auto target = open_parent_beneath(folder->get(), path);
  if (!target) {
    const auto code = io_code_of(target.error());
    if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) return Replaced{};
    return fail(target.error());
  }
  struct stat st;
  if (::fstatat(target->parent.get(), target->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Replaced{};
    return fail(io_errno(errno));
  }
  // Only a file is kept: a folder the move refuses with its own error, and anything else
  // replaced is left to the mark should the record fail.
  if (!S_ISREG(st.st_mode)) return Replaced{true, std::nullopt};
  auto staging = open_folder_beneath(folder->get(), staging_folder, Missing::create);
  if (!staging) return fail(staging.error());
  const std::string name = codec::Ulid::generate().to_string() + ".old";
  if (system_calls().names.linkat(target->parent.get(), target->name.c_str(), staging->get(), name.c_str(), 0) != 0) {
    const int error = errno;
    if (error == ENOENT) return Replaced{};
    log_without_put_back(store, path, error);
    return Replaced{true, std::nullopt};
  }
  return Replaced{true, std::string(staging_folder) + "/" + name};
}

void drop_link(const std::filesystem::path& root, const std::optional<Replaced>& replaced) {
  if (!replaced || !replaced->link) return;
  auto folder = open_vault_folder(root);
  if (!folder) return;
  if (auto parent = open_parent_beneath(folder->get(), *replaced->link)) {
    ::unlinkat(parent->parent.get(), parent->name.c_str(), 0);
  }
}

// What a write answers whose files are on disk but not in the index: said as it is, with the
// record's own failure in the text, and the store left to be rescanned at its next open. A
// full disk keeps its kind, so that the user is told what to do about it; the rescan at the
// next open takes in the file either way.
StoreError placed_unrecorded(OpenStore& store, const StoreError& failed, std::string_view what) {
  store.keep_unclean();
  std::string text = std::string(what) + " but its change could not be recorded (" + io_text(failed) +
                     "); the copy is rescanned when it next opens";
  if (fs::is_disk_full(io_code_of(failed))) return io_kind(std::errc::no_space_on_device, std::move(text));
  return io_other(std::move(text));
}

// Puts the disk back as it was before a placed write: the old bytes renamed back, or the new
// file removed where there was none. Once that is done, only the folder's sync may fail: the
// disk then agrees with the index but perhaps not after a power cut, and the store is marked.
Result<void, StoreError> put_back(OpenStore& store, const std::string& path, const Replaced& replaced) {
  auto folder = open_vault_folder(store.root);
  if (!folder) return fail(folder.error());
  auto target = open_parent_beneath(folder->get(), path);
  if (!target) return fail(target.error());
  if (replaced.link) {
    if (auto back = rename_beneath(folder->get(), *replaced.link, path, Replace::allowed, Synced::none); !back) {
      return back;
    }
  } else if (::unlinkat(target->parent.get(), target->name.c_str(), 0) != 0) {
    return fail(io_errno(errno));
  }
  if (auto synced = sync_fd(target->parent.get()); !synced) {
    store.keep_unclean();
    log::warn(store_log_target, "a put-back could not be synced",
              {{"path", path}, {"error", synced.error().message()}});
  }
  return {};
}

// The error of a write that was placed but failed after the rename. The disk is put back, so
// that the write fails whole with `failed`; when that cannot be done, the error says the file
// is on disk unrecorded, and the next open rescans the copy. `replaced` is none where nothing
// was kept to put back (a batch's put).
StoreError undo_write(OpenStore& store, const std::string& path, const std::optional<Replaced>& replaced,
                      StoreError failed) {
  if (replaced && replaced->can_put_back()) {
    auto undone = put_back(store, path, *replaced);
    if (undone) return failed;
    drop_link(store.root, replaced);
    log::warn(store_log_target, "a written file could not be recorded or put back",
              {{"path", path}, {"error", failed.message()}, {"undo", undone.error().message()}});
  }
  return placed_unrecorded(store, failed, "the file was written");
}

// A new path on a disk that ignores case: the path as the disk holds it, and the index's
// entry there. A file the disk holds under another case is the written one only where the
// write asks for no revision, or for that file's own: else it is refused as taken, and
// nothing is written.
struct Met {
  std::string path;
  std::optional<Entry> indexed;
};

Result<Met, StoreError> meet_folded_name(OpenStore& store, const std::string& path, const WriteIntent& intent) {
  const auto indexed_folder = [&](std::string_view folder) {
    auto below = store.index->holds_below(folder);
    return below && *below;
  };
  auto on_disk = names_on_disk(store.root, path, indexed_folder);
  if (!on_disk) return fail(on_disk.error());
  if (on_disk->path == path) return Met{path, std::nullopt};
  auto indexed = store.index->file_entry(on_disk->path);
  if (!indexed) return fail(indexed.error());
  if (on_disk->exists && intent.parent_rev && (!*indexed || *intent.parent_rev != (*indexed)->rev)) {
    return fail(name_taken(entry_in_the_way(store.root, on_disk->path, *indexed), path));
  }
  return Met{std::move(on_disk->path), std::move(*indexed)};
}

// One staged write's checks and move under the operation lock; `pending` is the put to
// record, none when nothing is (an ignored path, the same content).
struct Placed {
  Entry entry;
  std::optional<PendingChange> pending;
  bool moved = false;
  // With `keep_old`: what the write replaced, kept for a put-back until the record is in.
  std::optional<Replaced> replaced;
};

Result<Placed, StoreError> place_write(OpenStore& store, StagedContent& staged, const std::string& path,
                                       const WriteIntent& intent, bool ignored, Synced synced,
                                       bool keep_old = false) {
  const auto& chunks = staged.chunks;
  const auto placed_entry = [&](const FileStat& placed, std::uint64_t rev) {
    return Entry{path, chunks.size, whole_millis(placed.modified), chunks.hash, rev, false};
  };

  // Ignored paths stay on this device: written, never journaled.
  if (ignored) {
    if (auto mismatch = hash_mismatch(intent, chunks)) return fail(std::move(*mismatch));
    auto placed = staged.file.move_into_place(path, synced);
    if (!placed) return fail(placed.error());
    auto row = store.index->file_entry(path);
    if (!row) return fail(row.error());
    return Placed{placed_entry(*placed, *row ? (*row)->rev : 0), std::nullopt, true};
  }

  auto current = store.index->file_entry(path);
  if (!current) return fail(current.error());
  // The name the file gets: on a disk that ignores case, the one the disk holds already.
  std::string at = path;
  if (!*current && store.folds_case) {
    auto met = meet_folded_name(store, path, intent);
    if (!met) return fail(met.error());
    if (met->path != path) {
      at = std::move(met->path);
      current = std::move(met->indexed);
    }
  }
  if (intent.parent_rev && *intent.parent_rev != 0 && !*current) return fail(not_found());
  if (intent.disk_as_indexed) {
    if (auto same = check_disk_as_indexed(store.root, at, *current); !same) return fail(same.error());
  }
  if (auto mismatch = hash_mismatch(intent, chunks)) return fail(std::move(*mismatch));
  if (*current && (*current)->hash == chunks.hash && (*current)->size == chunks.size) {
    return Placed{std::move(**current), std::nullopt};
  }
  if (auto checked = check_parent_rev(*current, intent.parent_rev); !checked) return fail(checked.error());
  if (*current && store.keep_versions && keeps_versions_of(at)) keep_replaced(store, at);
  std::optional<Replaced> replaced;
  if (keep_old) {
    auto held = hold_replaced(store, at);
    if (!held) return fail(held.error());
    replaced = std::move(*held);
  }
  bool renamed = false;
  auto placed = staged.file.move_into_place(at, synced, &renamed);
  if (!placed && !renamed) {
    drop_link(store.root, replaced);
    return fail(placed.error());
  }
  // The new bytes are in place: the folder's sync or the read of the file failed after them.
  if (!placed) return fail(undo_write(store, at, replaced, std::move(placed.error())));
  Entry entry = placed_entry(*placed, 0);
  entry.path = at;
  return Placed{std::move(entry),
                PendingChange{intent.origin, at, std::nullopt, chunks.hash, chunks.size, whole_millis(placed->modified),
                              ChangeOp::put},
                true, std::move(replaced)};
}

// The folder of a vault path, "" for one at the top.
std::string_view parent_folder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

Result<Committed, StoreError> commit_write(OpenStore& store, StagedContent& staged, const std::string& path,
                                           const WriteIntent& intent, bool ignored) {
  auto placed = place_write(store, staged, path, intent, ignored, Synced::target, true);
  if (!placed) return fail(placed.error());
  if (!placed->pending) return Committed{std::move(placed->entry), false, {}};
  // The file and its folder are synced: the journal's flush may wait (VaultIndex::Flush).
  // The chunk list goes in the change's own commit, which adds fewer pages to the log than
  // a commit of its own. A list that cannot be stored must not fail the write: the change is
  // then recorded alone, the whole batch having been rolled back.
  const std::vector<PendingChange> pending{std::move(*placed->pending)};
  auto recorded = store.index->record_change(pending, std::span(&staged.chunks, 1), VaultIndex::Flush::reserved);
  if (!recorded) {
    auto alone = store.index->record_change(pending, {}, VaultIndex::Flush::reserved);
    if (!alone) return fail(undo_write(store, path, placed->replaced, std::move(alone.error())));
    log::warn(store_log_target, "could not record the chunk list",
              {{"path", path}, {"error", recorded.error().message()}});
    recorded = std::move(alone);
  }
  drop_link(store.root, placed->replaced);
  placed->entry.rev = recorded->empty() ? 0 : recorded->front().rev;
  return Committed{std::move(placed->entry), true, std::move(*recorded)};
}

Result<StagedCommitted, StoreError> commit_staged_job(OpenStore& store, std::vector<StagedPut>& puts,
                                                      const std::vector<bool>& ignored, std::size_t& done) {
  StagedCommitted out;
  std::vector<PendingChange> pending;
  std::vector<std::size_t> pending_of;  // the written entry each pending put belongs to
  std::vector<contracts::FileChunks> lists;
  std::set<std::string_view> folders;
  for (done = 0; done < puts.size(); ++done) {
    StagedPut& put = puts[done];
    auto placed = place_write(store, put.content, put.path, put.intent, ignored[done], Synced::none);
    if (!placed) {
      out.failed = std::move(placed.error());
      break;
    }
    // A moved file waits for its folder's sync, even one that needed no record.
    if (placed->moved) folders.insert(parent_folder(put.path));
    if (placed->pending) {
      pending.push_back(std::move(*placed->pending));
      pending_of.push_back(out.written.size());
      lists.push_back(put.content.chunks);
      if (put.path == shared_ignore_file) out.ignore_file_changed = true;
    }
    out.written.push_back(std::move(placed->entry));
  }
  // The moves reach the disk before the journal names them.
  for (const auto folder : folders) {
    auto synced = sync_folder(store.root, folder);
    if (!synced) return fail(placed_unrecorded(store, synced.error(), "the files were written"));
  }
  auto recorded = store.index->record_change(pending, lists);
  if (!recorded) {
    if (pending.empty()) return fail(recorded.error());
    return fail(placed_unrecorded(store, recorded.error(), "the files were written"));
  }
  for (std::size_t i = 0; i < recorded->size() && i < pending_of.size(); ++i)
    out.written[pending_of[i]].rev = (*recorded)[i].rev;
  out.recorded = std::move(*recorded);
  return out;
}

}  // namespace nimbrel::vaultstore::detail
