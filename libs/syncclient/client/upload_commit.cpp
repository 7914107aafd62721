#include "libs/syncclient/client/upload_commit.h"

#include "libs/syncclient/client/conflict_copy.h"
#include "libs/syncclient/transfer/fetch_ahead.h"
#include "libs/syncclient/transfer/upload.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/log/log.h"

namespace nimbrel::syncclient {

namespace {

// One file of the file phase: parent 0 for a new file, a rename's fallback or a conflict copy.
struct PushItem {
  std::string path;
  std::uint64_t parent_rev = 0;
};


// The label of the other side of a text page left for the server's merge; taken out
// whatever the upload's answer, also from a poisoned table.
std::optional<std::string> take_pending_merge(SyncClient& client, const std::string& path) {
  auto lock = client.pending_merges.lock();
  auto& table = lock ? **lock : *lock.error().guard();
  auto node = table.extract(path);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

// None for a file over the size limit: it must not end the pass every cycle, so it counts
// as failed and the files after it still go.
SyncTask<std::optional<UploadResult>> upload(SyncClient& client, const std::string& path, std::uint64_t parent_rev,
                                             CycleReport& report, std::optional<contracts::FileChunks> cut = std::nullopt) {
  auto root = client.store->root(client.vault);
  if (!root) co_return fail(SyncError::local_store(std::move(root.error())));
  auto up = co_await upload_chunks(*client.pool, client.ahead_api ? client.ahead_api : client.api, std::move(*root),
                                   path, parent_rev, std::move(cut));
  if (!up) {
    // The size limit is the transfer's one refusal.
    if (up.error().kind != SyncError::Kind::refused) co_return fail(std::move(up.error()));
    log::warn(client_log, path + " is over the 2 GiB limit per file",
              {{"vault", client.vault.to_string()}, {"path", path}});
    ++report.failed;
    co_return std::optional<UploadResult>();
  }
  report.chunks_sent += up->sent;
  report.bytes_sent += up->bytes;
  co_return std::optional<UploadResult>(std::move(*up));
}

void record_commit(RecordBatch& batch, const std::string& path, const contracts::Entry& entry,
                   std::vector<contracts::ChunkRef> chunks) {
  batch.push_back(base_record::File{path, entry.hash, entry.rev});
  batch.push_back(base_record::Chunks{path, std::move(chunks)});
}

// The server holds another version: the local one is kept as a conflict copy, the server's
// comes in, and the copy is the next file to push.
SyncTask<std::optional<std::string>> keep_both(SyncClient& client, const std::string& path, RecordBatch& batch,
                                               CycleReport& report) {
  auto copy = co_await make_conflict_copy(client, path, report);
  if (!copy) co_return fail(std::move(copy.error()));
  auto got = co_await download_file(client, path, batch, report);
  if (!got) co_return fail(std::move(got.error()));
  co_return std::optional<std::string>(std::move(*copy));
}

SyncTask<std::optional<std::string>> push_one(SyncClient& client, SendAhead* ahead, const PushItem& item,
                                              RecordBatch& batch, CycleReport& report) {
  const std::string& path = item.path;
  // A file whose chunks went ahead was cut as a file since planning: no look-up, no new cut.
  std::optional<contracts::FileChunks> cut;
  if (ahead) cut = ahead->take_cut(path);
  if (!cut) {
    auto local = co_await store_entry(client, path);
    if (!local) co_return fail(std::move(local.error()));
    // Deleted, or become a folder, since planning: the next plan sends its delete.
    if (!*local) co_return std::optional<std::string>();
  }
  auto sent = co_await upload(client, path, item.parent_rev, report, std::move(cut));
  const auto label = take_pending_merge(client, path);
  if (!sent) co_return fail(std::move(sent.error()));
  if (!*sent) co_return std::optional<std::string>();
  auto& up = **sent;
  auto& outcome = up.outcome;
  if (auto* w = std::get_if<Written>(&outcome)) {
    ++report.pushed;
    if (!w->merged) {
      record_commit(batch, path, w->entry, std::move(up.file.chunks));
      co_return std::optional<std::string>();
    }
    ++report.merged;
    log::info(client_log, "merged " + path + " (" + client.device_name + " + " + label.value_or("server") + ")",
              {{"vault", client.vault.to_string()}, {"path", path}, {"rev", w->entry.rev}});
    // Told to the user, who would otherwise find both edits in the page unannounced.
    client.update_status([&](SyncStatus& s) {
      std::erase_if(s.merged, [&](const MergedPage& m) { return m.path == path; });
      s.merged.push_back(MergedPage{path, w->entry.rev});
      if (s.merged.size() > MOST_MERGED_SHOWN) s.merged.erase(s.merged.begin());
    });
    // Edited again during the upload: that edit goes next cycle, the merge comes back then.
    auto now = co_await store_entry(client, path);
    if (!now) co_return fail(std::move(now.error()));
    if (*now && (*now)->hash == up.file.hash) {
      auto got = co_await download_file(client, path, batch, report);
      if (!got) co_return fail(std::move(got.error()));
    }
    co_return std::optional<std::string>();
  }
  if (auto* c = std::get_if<Conflict>(&outcome)) {
    if (!c->current) co_return co_await push_file(client, path, batch, report);
    if (c->current->hash == up.file.hash) {
      batch.push_back(base_record::File{path, c->current->hash, c->current->rev});
      co_return std::optional<std::string>();
    }
    co_return co_await keep_both(client, path, batch, report);
  }
  if (std::holds_alternative<NotFound>(outcome)) co_return co_await push_file(client, path, batch, report);
  if (std::holds_alternative<Forbidden>(outcome)) {
    log_push_refusal(client, path, report);
    co_return std::optional<std::string>();
  }
  const auto& lost = std::get<MissingChunks>(outcome);
  log::warn(client_log, "the server kept losing chunks; the push goes again next cycle",
            {{"vault", client.vault.to_string()},
             {"path", path},
             {"missing", static_cast<std::uint64_t>(lost.missing.size())}});
  ++report.failed;
  co_return std::optional<std::string>();
}

// Failures that belong to one file: rewritten while it was sent, or a name (its conflict
// copy's, a folder in the way) the store refuses.
bool fails_one_file(const SyncError& error) { return is_changed_while_pushed(error) || refused_for_path(error); }

// A rename the server would not do is never lost: the old path is deleted, the new one sent.
void rename_fallback(PushPlan& plan, std::vector<PushItem>& stack, const PlannedRename& r) {
  plan.deletes.push_back(PlannedDelete{r.from, r.hash, r.base_rev});
  stack.push_back(PushItem{r.to, 0});
}

// The revision of a newer version of the rename's source that the server holds, from its
// refusal; none when the refusal is of another kind (the new name taken there, say).
std::optional<std::uint64_t> newer_source(const WriteOutcome& answer, const PlannedRename& r) {
  const auto* c = std::get_if<Conflict>(&answer);
  if (!c || !c->current || c->current->path != r.from || c->current->rev <= r.base_rev) return std::nullopt;
  return c->current->rev;
}

SyncTask<void> send_renames(SyncClient& client, PushPlan& plan, std::vector<PushItem>& stack, RecordBatch& batch,
                            CycleReport& report) {
  for (const auto& r : plan.renames) {
    if (client.view_only) break;
    auto answer = co_await client.api->rename(r.from, r.to, r.base_rev);
    if (!answer) co_return fail(std::move(answer.error()));
    // Another device edited the page at its old name meanwhile: the move takes that version
    // along, so the edit stands at the new name instead of keeping the old one alive.
    const auto newer = newer_source(*answer, r);
    if (newer) {
      answer = co_await client.api->rename(r.from, r.to, *newer);
      if (!answer) co_return fail(std::move(answer.error()));
    }
    if (auto* w = std::get_if<Written>(&*answer)) {
      // The server moved the content: the old path's chunk list moves along, nothing is sent.
      auto chunks = co_await client.sync_state.file_chunks(r.from);
      if (!chunks) co_return fail(std::move(chunks.error()));
      batch.push_back(base_record::Removed{r.from});
      ++report.pushed;
      if (!newer) {
        batch.push_back(base_record::File{r.to, r.hash, w->entry.rev});
        batch.push_back(base_record::Chunks{r.to, std::move(*chunks)});
        // Edited on the way: the edit goes on top of what was moved.
        if (r.edited) stack.push_back(PushItem{r.to, w->entry.rev});
        continue;
      }
      auto here = co_await store_entry(client, r.to);
      if (!here) co_return fail(std::move(here.error()));
      if (*here && (*here)->hash == r.hash) {
        // Only moved here: the other device's version comes in at the new name.
        auto got = co_await download_file(client, r.to, batch, report);
        if (!got) co_return fail(std::move(got.error()));
        continue;
      }
      // Edited here as well: sent against the version both grew from, which the server
      // merges with the other edit, or answers with its own that comes in beside a copy.
      batch.push_back(base_record::File{r.to, r.hash, r.base_rev});
      batch.push_back(base_record::Chunks{r.to, std::move(*chunks)});
      stack.push_back(PushItem{r.to, r.base_rev});
      continue;
    }
    if (std::holds_alternative<Forbidden>(*answer)) log_push_refusal(client, r.to, report);
    rename_fallback(plan, stack, r);
  }
  co_return Result<void, SyncError>();
}

SyncTask<void> send_deletes(SyncClient& client, const PushPlan& plan, RecordBatch& batch, CycleReport& report) {
  for (const auto& d : plan.deletes) {
    if (client.view_only) break;
    auto answer = co_await client.api->delete_file(d.path, d.base_rev);
    if (!answer) co_return fail(std::move(answer.error()));
    if (auto* c = std::get_if<Conflict>(&*answer)) {
      if (!c->current) {
        batch.push_back(base_record::Removed{d.path});
        continue;
      }
      // Changed on the server since this copy's base: the local delete loses.
      auto got = co_await download_file(client, d.path, batch, report);
      if (!got && moved_here(got.error())) {
        // Made again here meanwhile: that file goes next cycle.
        ++report.failed;
        continue;
      }
      if (!got) co_return fail(std::move(got.error()));
      continue;
    }
    if (std::holds_alternative<Forbidden>(*answer)) {
      log_push_refusal(client, d.path, report);
      continue;
    }
    // Done, or already gone on the server.
    batch.push_back(base_record::Removed{d.path});
    ++report.pushed;
  }
  co_return Result<void, SyncError>();
}

}  // namespace

void log_push_refusal(SyncClient& client, std::string_view path, CycleReport& report) {
  if (path.substr(0, path.find('/')) == ".nimbrel") {
    log::debug(client_log, "push refused: .nimbrel/ is the owner's", {{"path", path}});
    return;
  }
  log::warn(client_log, "push refused: this device has view access; pushing stops", {{"path", path}});
  client.view_only = true;
  ++report.failed;
}

SyncTask<std::optional<std::string>> push_file(SyncClient& client, std::string path, RecordBatch& batch,
                                               CycleReport& report) {
  auto sent = co_await upload(client, path, 0, report);
  if (!sent) co_return fail(std::move(sent.error()));
  if (!*sent) co_return std::optional<std::string>();
  auto& up = **sent;
  auto& outcome = up.outcome;
  if (auto* w = std::get_if<Written>(&outcome)) {
    if (w->merged) {
      auto got = co_await download_file(client, path, batch, report);
      if (!got) co_return fail(std::move(got.error()));
      co_return std::optional<std::string>();
    }
    record_commit(batch, path, w->entry, std::move(up.file.chunks));
    ++report.pushed;
    co_return std::optional<std::string>();
  }
  if (auto* c = std::get_if<Conflict>(&outcome); c && c->current) co_return co_await keep_both(client, path, batch, report);
  if (std::holds_alternative<Forbidden>(outcome)) log_push_refusal(client, path, report);
  else ++report.failed;
  co_return std::optional<std::string>();
}

namespace {

// The files pushed next, from the end of the stack, have their chunks sent ahead.
void send_next_ahead(SendAhead& ahead, const runtime::asio::any_io_executor& executor,
                     const std::vector<PushItem>& stack) {
  for (std::size_t k = 0; k < stack.size() && k < AHEAD_FILES; ++k) {
    ahead.want(executor, stack[stack.size() - 1 - k].path);
  }
}

SyncTask<void> upload_and_commit_ahead(SyncClient& client, SendAhead* ahead, PushPlan plan, RecordBatch& batch,
                                       CycleReport& report) {
  const auto executor = co_await runtime::asio::this_coro::executor;
  const std::uint64_t pushed_before = report.pushed;
  std::vector<PushItem> stack;
  auto renamed = co_await send_renames(client, plan, stack, batch, report);
  if (!renamed) co_return fail(std::move(renamed.error()));
  auto deleted = co_await send_deletes(client, plan, batch, report);
  if (!deleted) co_return fail(std::move(deleted.error()));

  // Popped from the end: changed files first, then new ones, then the renames' fallbacks.
  for (auto& p : plan.puts) stack.push_back(PushItem{std::move(p.path), 0});
  for (auto& c : plan.changes) stack.push_back(PushItem{std::move(c.path), c.base_rev});
  for (;;) {
    auto flushed = co_await flush_record_batch(client, batch);
    if (!flushed) co_return fail(std::move(flushed.error()));
    if (stack.empty() || client.view_only) co_return Result<void, SyncError>();
    if (ahead) {
      // Only once the server has taken a file of this pass: a device that may not push (a
      // view-only member) learns it from one refusal, not one per file sent ahead.
      if (report.pushed > pushed_before) send_next_ahead(*ahead, executor, stack);
      co_await ahead->ready(stack.back().path);
    }
    PushItem item = std::move(stack.back());
    stack.pop_back();
    auto next = co_await push_one(client, ahead, item, batch, report);
    if (!next && fails_one_file(next.error())) {
      // One file must not keep the rest of the copy from the server: it goes again next cycle.
      log::warn(client_log, "push of a file failed; it goes again next cycle",
                {{"vault", client.vault.to_string()}, {"path", item.path}, {"error", next.error().message()}});
      ++report.failed;
      continue;
    }
    if (!next) co_return fail(std::move(next.error()));
    if (*next) stack.push_back(PushItem{std::move(**next), 0});
  }
}

}  // namespace

SyncTask<void> upload_and_commit(SyncClient& client, PushPlan plan, RecordBatch& batch, CycleReport& report) {
  std::shared_ptr<SendAhead> ahead;
  if (auto root = client.store->root(client.vault)) {
    ahead = std::make_shared<SendAhead>(client.api, *client.pool, std::move(*root));
    client.ahead_api = ahead;
  }
  auto sent = co_await upload_and_commit_ahead(client, ahead.get(), std::move(plan), batch, report);
  client.ahead_api.reset();
  // Every request sent ahead ends before the push does: none outlives the cycle.
  if (ahead) co_await ahead->settle();
  co_return sent;
}

}  // namespace nimbrel::syncclient
