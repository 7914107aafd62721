#include "libs/syncclient/client/apply_change.h"

#include "libs/syncclient/client/conflict_copy.h"
#include "libs/syncclient/client/page_commit.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/log/log.h"

namespace nimbrel::syncclient {

using contracts::Change;
using contracts::ChangeOp;

LastRevisions last_revisions(const std::vector<Change>& changes) {
  LastRevisions last;
  for (const auto& change : changes) {
    last[change.path] = change.rev;
    if (change.op == ChangeOp::rename && change.from_path) last[*change.from_path] = change.rev;
  }
  return last;
}

namespace {

bool is_latest(const LastRevisions& last, const std::string& path, std::uint64_t rev) {
  auto found = last.find(path);
  return found != last.end() && found->second == rev;
}

// An echo of this copy's own change that the synced base already shows.
SyncTask<bool> is_own_echo(SyncClient& client, const Change& change) {
  if (change.origin != client.own_origin) co_return false;
  auto base = co_await client.sync_state.file_record(change.path);
  if (!base) co_return fail(std::move(base.error()));
  if (change.op == ChangeOp::remove) co_return !base->has_value();
  co_return base->has_value() && change.hash && (*base)->hash == *change.hash;
}

// A put of this copy's own whose record the synced base missed (a run killed between the
// commit and its record, an answer cut on the way) would come back as the other side's edit
// and cost a conflict copy of the copy's own text. When the file here holds that content,
// or held it before (the store's journal shows it), the commit is the base the file grew
// out of: it is recorded at once, so that a later change of the page is judged against it
// and a later edit here is pushed on top. True when it was recorded.
SyncTask<bool> adopt_own_put(SyncClient& client, const Change& change) {
  if (change.op != ChangeOp::put || change.origin != client.own_origin || !change.hash) co_return false;
  // A base at this revision or later already says more (an older own put of a page).
  auto base = co_await client.sync_state.file_record(change.path);
  if (!base) co_return fail(std::move(base.error()));
  if (*base && (*base)->rev >= change.rev) co_return false;
  auto local = co_await store_entry(client, change.path);
  if (!local) co_return fail(std::move(local.error()));
  if (!*local) co_return false;
  if ((*local)->hash != *change.hash) {
    auto grew = co_await client.store->journal_holds(client.vault, change.path, *change.hash);
    if (!grew) co_return fail(SyncError::local_store(std::move(grew.error())));
    if (!*grew) co_return false;
  }
  std::vector<BaseRecord> records{base_record::File{change.path, *change.hash, change.rev},
                                  base_record::Chunks{change.path, {}}};
  if (auto recorded = co_await client.sync_state.record_files(std::move(records)); !recorded)
    co_return fail(std::move(recorded.error()));
  co_return true;
}

// Nothing at `path` here: a folder counts as taken too, the store never renames over anything.
SyncTask<bool> is_free_here(SyncClient& client, const std::string& path) {
  auto target = co_await client.store->entry(client.vault, path);
  if (target) co_return false;
  if (target.error().is<contracts::StoreError::NotFound>()) co_return true;
  co_return fail(SyncError::local_store(std::move(target.error())));
}

// The store's rename of a server change, after the downloads that wait before it.
SyncTask<void> move_here(SyncClient& client, const std::string& from, const std::string& to, CycleReport& report) {
  if (auto committed = co_await commit_waiting(client, report); !committed) co_return fail(std::move(committed.error()));
  vaultstore::WriteIntent intent;
  intent.origin = contracts::ChangeOrigin::replica();
  auto moved = co_await client.store->rename(client.vault, from, to, std::move(intent));
  if (!moved) co_return fail(SyncError::local_store(std::move(moved.error())));
  co_return Result<void, SyncError>();
}

// Where this copy moved `path` since its last push, while the file is there and gone here.
SyncTask<std::optional<std::string>> moved_from_here(SyncClient& client, const std::string& path) {
  if (!client.moved_here) co_return std::optional<std::string>();
  const auto moved = client.moved_here->find(path);
  if (moved == client.moved_here->end()) co_return std::optional<std::string>();
  auto gone = co_await store_entry(client, path);
  if (!gone) co_return fail(std::move(gone.error()));
  if (*gone) co_return std::optional<std::string>();
  auto there = co_await store_entry(client, moved->second);
  if (!there) co_return fail(std::move(there.error()));
  if (!*there) co_return std::optional<std::string>();
  co_return std::optional<std::string>(moved->second);
}

void note_rename_conflict(SyncClient& client, const std::string& kept, const std::string& dropped) {
  log::info(client_log, "renamed here and on another device; the other device's name kept",
            {{"vault", client.vault.to_string()}, {"path", kept}, {"name", dropped}});
  client.update_status([&](SyncStatus& s) {
    std::erase_if(s.rename_conflicts, [&](const RenameConflict& c) { return c.path == kept; });
    s.rename_conflicts.push_back(RenameConflict{kept, dropped});
    if (s.rename_conflicts.size() > MOST_RENAME_CONFLICTS_SHOWN) s.rename_conflicts.erase(s.rename_conflicts.begin());
  });
}

// A server rename of a file whose version here is this copy's own (edited at the old name,
// or moved elsewhere here): that version goes to the server's new name and stays this copy's
// change there, against the content the server moved. Its edit is then sent, merged or kept
// beside it as any edit of the page would be. False when the new name is taken here.
SyncTask<bool> follow_rename(SyncClient& client, const Change& change, const std::string& ours, const SyncedFile& base,
                             bool latest, RecordBatch& batch, CycleReport& report) {
  const std::string& from = *change.from_path;
  if (ours != change.path) {
    auto free = co_await is_free_here(client, change.path);
    if (!free) co_return fail(std::move(free.error()));
    if (!*free) co_return false;
    if (auto moved = co_await move_here(client, ours, change.path, report); !moved) co_return fail(std::move(moved.error()));
    if (ours != from) note_rename_conflict(client, change.path, ours);
  }
  auto chunks = co_await client.sync_state.file_chunks(from);
  if (!chunks) co_return fail(std::move(chunks.error()));
  // What the server moved is this copy's base when it moved the content this copy synced;
  // else both changed it, and the base stays the one both grew from.
  const bool moved_as_synced = change.hash && *change.hash == base.hash;
  std::vector<BaseRecord> records{
      base_record::Removed{from},
      base_record::File{change.path, base.hash, moved_as_synced ? change.rev : base.rev},
      base_record::Chunks{change.path, std::move(*chunks)}};
  // Written at once: a later change of the page in this page judges against it.
  if (auto recorded = co_await client.sync_state.record_files(std::move(records)); !recorded)
    co_return fail(std::move(recorded.error()));
  ++report.applied;
  if (moved_as_synced || !latest) co_return true;
  if (auto done = co_await reconcile_both_edited(client, change.path, batch, report, change.hash, change.rev, change);
      !done)
    co_return fail(std::move(done.error()));
  co_return true;
}

// The file here that holds this copy's own version of a renamed file: the source edited
// here, or the file this copy moved it to.
SyncTask<std::optional<std::string>> own_version(SyncClient& client, const Change& change,
                                                 const std::optional<SyncedFile>& base) {
  if (!base) co_return std::optional<std::string>();
  const std::string& from = *change.from_path;
  auto source = co_await store_entry(client, from);
  if (!source) co_return fail(std::move(source.error()));
  if (*source) {
    const bool edited = (*source)->hash != base->hash && (!change.hash || (*source)->hash != *change.hash);
    co_return edited ? std::optional<std::string>(from) : std::optional<std::string>();
  }
  co_return co_await moved_from_here(client, from);
}

SyncTask<void> rename_here(SyncClient& client, const Change& change, RecordBatch& batch, CycleReport& report) {
  const std::string& from = *change.from_path;
  auto source = co_await store_entry(client, from);
  if (!source) co_return fail(std::move(source.error()));
  auto target_free = co_await is_free_here(client, change.path);
  if (!target_free) co_return fail(std::move(target_free.error()));

  if (change.hash && *source && *target_free && (*source)->hash == *change.hash) {
    if (auto moved = co_await move_here(client, from, change.path, report); !moved)
      co_return fail(std::move(moved.error()));
    auto chunks = co_await client.sync_state.file_chunks(from);
    if (!chunks) co_return fail(std::move(chunks.error()));
    batch.push_back(base_record::Removed{from});
    batch.push_back(base_record::File{change.path, *change.hash, change.rev});
    batch.push_back(base_record::Chunks{change.path, std::move(*chunks)});
    ++report.applied;
    co_return Result<void, SyncError>();
  }
  // Two steps; a file already at the destination goes through the put's conflict rules, so
  // a local file there is never overwritten unkept.
  if (auto removed = co_await apply_server_delete(client, from, batch, report); !removed)
    co_return fail(std::move(removed.error()));
  co_return co_await reconcile_both_edited(client, change.path, batch, report, change.hash, change.rev, std::nullopt);
}

}  // namespace

SyncTask<void> apply_server_change(SyncClient& client, const Change& change, const LastRevisions& last,
                                   std::set<std::string>& seen_paths, RecordBatch& batch, CycleReport& report) {
  seen_paths.insert(change.path);
  if (is_local_only(change.path)) co_return Result<void, SyncError>();
  auto echo = co_await is_own_echo(client, change);
  if (!echo) co_return fail(std::move(echo.error()));
  if (*echo) co_return Result<void, SyncError>();

  const bool latest = is_latest(last, change.path, change.rev);
  auto adopted = co_await adopt_own_put(client, change);
  if (!adopted) co_return fail(std::move(adopted.error()));
  if (*adopted) co_return Result<void, SyncError>();
  switch (change.op) {
    case ChangeOp::put: {
      if (!latest) break;
      // Moved here and not sent yet: the push's move takes this version along to the new name.
      auto moved = co_await moved_from_here(client, change.path);
      if (!moved) co_return fail(std::move(moved.error()));
      if (*moved) {
        log::debug(client_log, "moved here; the server's version goes along with the move",
                   {{"vault", client.vault.to_string()}, {"path", change.path}, {"to", **moved}});
        break;
      }
      co_return co_await reconcile_both_edited(client, change.path, batch, report, change.hash, change.rev, change);
    }
    case ChangeOp::remove:
      if (!latest) break;
      co_return co_await apply_server_delete(client, change.path, batch, report);
    case ChangeOp::rename: {
      // A source below the private area is never touched here: the rename counts as a put.
      const bool source_latest = change.from_path && !is_local_only(*change.from_path) &&
                                 is_latest(last, *change.from_path, change.rev);
      if (source_latest) {
        auto base = co_await client.sync_state.file_record(*change.from_path);
        if (!base) co_return fail(std::move(base.error()));
        auto ours = co_await own_version(client, change, *base);
        if (!ours) co_return fail(std::move(ours.error()));
        if (*ours) {
          auto followed = co_await follow_rename(client, change, **ours, **base, latest, batch, report);
          if (!followed) co_return fail(std::move(followed.error()));
          if (*followed) break;
        }
      }
      if (source_latest && latest) co_return co_await rename_here(client, change, batch, report);
      if (source_latest) co_return co_await apply_server_delete(client, *change.from_path, batch, report);
      if (latest)
        co_return co_await reconcile_both_edited(client, change.path, batch, report, change.hash, change.rev, change);
      break;
    }
  }
  co_return Result<void, SyncError>();
}

}  // namespace nimbrel::syncclient
