#include "libs/syncclient/client/apply_change.h"

#include "libs/syncclient/client/conflict_copy.h"
#include "libs/syncclient/client/page_commit.h"
#include "libs/vaultstore/store_registry.h"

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

SyncTask<void> rename_here(SyncClient& client, const Change& change, RecordBatch& batch, CycleReport& report) {
  const std::string& from = *change.from_path;
  auto source = co_await store_entry(client, from);
  if (!source) co_return fail(std::move(source.error()));
  // A folder at the destination counts as taken too: the store never renames over anything.
  auto target = co_await client.store->entry(client.vault, change.path);
  const bool target_free = !target && target.error().is<contracts::StoreError::NotFound>();
  if (!target && !target_free) co_return fail(SyncError::local_store(std::move(target.error())));

  if (change.hash && *source && target_free && (*source)->hash == *change.hash) {
    if (auto committed = co_await commit_waiting(client, report); !committed)
      co_return fail(std::move(committed.error()));
    vaultstore::WriteIntent intent;
    intent.origin = contracts::ChangeOrigin::replica();
    auto moved = co_await client.store->rename(client.vault, from, change.path, std::move(intent));
    if (!moved) co_return fail(SyncError::local_store(std::move(moved.error())));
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
    case ChangeOp::put:
      if (!latest) break;
      co_return co_await reconcile_both_edited(client, change.path, batch, report, change.hash, change.rev, change);
    case ChangeOp::remove:
      if (!latest) break;
      co_return co_await apply_server_delete(client, change.path, batch, report);
    case ChangeOp::rename: {
      // A source below the private area is never touched here: the rename counts as a put.
      const bool source_latest = change.from_path && !is_local_only(*change.from_path) &&
                                 is_latest(last, *change.from_path, change.rev);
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
