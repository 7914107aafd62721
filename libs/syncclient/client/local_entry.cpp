#include "libs/syncclient/client/local_entry.h"

#include <cerrno>

#include "libs/syncclient/client/page_commit.h"
#include "libs/syncclient/transfer/download.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/log/log.h"

namespace nimbrel::syncclient {

SyncTask<std::optional<LocalEntry>> store_entry(SyncClient& client, std::string path) {
  auto entry = co_await client.store->entry(client.vault, std::move(path));
  if (!entry) {
    if (entry.error().is<contracts::StoreError::NotFound>()) co_return std::optional<LocalEntry>();
    co_return fail(SyncError::local_store(std::move(entry.error())));
  }
  if (entry->is_dir) co_return std::optional<LocalEntry>();
  co_return std::optional<LocalEntry>(LocalEntry{entry->hash, entry->size, entry->rev});
}

SyncTask<bool> download_file(SyncClient& client, std::string path, RecordBatch& batch, CycleReport& report) {
  auto seen = co_await store_entry(client, path);
  if (!seen) co_return fail(std::move(seen.error()));
  co_return co_await download_over(client, std::move(path), std::move(*seen), batch, report);
}

// A conflict that names a name taken (a disk that ignores case holds the path under another
// name) is no change here: looking at the file again changes nothing, and it is refused for
// its path, with that reason.
const contracts::StoreError::Conflict* name_taken_conflict(const SyncError& error) {
  if (error.kind != SyncError::Kind::local_store || !error.store) return nullptr;
  const auto* conflict = std::get_if<contracts::StoreError::Conflict>(&error.store->value);
  return conflict != nullptr && !conflict->name_taken.empty() ? conflict : nullptr;
}

bool moved_here(const SyncError& error) {
  return error.kind == SyncError::Kind::local_store && error.store &&
         error.store->is<contracts::StoreError::Conflict>() && name_taken_conflict(error) == nullptr;
}

SyncTask<bool> download_over(SyncClient& client, std::string path, std::optional<LocalEntry> seen, RecordBatch& batch,
                             CycleReport& report, std::optional<ExpectedVersion> expected) {
  vaultstore::WriteIntent intent;
  intent.origin = contracts::ChangeOrigin::replica();
  intent.parent_rev = seen ? seen->rev : 0;
  intent.disk_as_indexed = true;
  if (client.page_commit)
    co_return co_await download_in_page(client, *client.page_commit, std::move(path), std::move(intent), batch, report,
                                        std::move(expected));
  auto got = co_await download_chunks(*client.pool, std::move(intent), client.ahead_api ? client.ahead_api : client.api,
                                      *client.store, client.vault, client.sync_state, path, std::move(expected),
                                      client.read_revisions);
  if (!got) co_return fail(std::move(got.error()));
  if (!*got) {
    log::debug(client_log, "file gone from the server before download", {{"path", path}});
    co_return false;
  }
  Remote& remote = (*got)->remote;
  ++report.downloads;
  report.bytes_received += remote.size;
  client.downloaded.fetch_add(1);
  batch.push_back(base_record::File{path, remote.hash, remote.rev});
  batch.push_back(base_record::Chunks{std::move(path), std::move(remote.chunks)});
  co_return true;
}

SyncTask<void> flush_record_batch(SyncClient& client, RecordBatch& batch) {
  if (batch.size() < RECORD_BATCH_THRESHOLD) co_return Result<void, SyncError>();
  co_return co_await client.sync_state.record_files(std::exchange(batch, {}));
}

bool refused_for_path(const SyncError& error) {
  // A name the path rules refuse, such as a conflict copy of a name that cannot take one;
  // a server entry refused as it stands (over the size limit, chunks that do not add up).
  if (error.kind == SyncError::Kind::invalid_path || error.kind == SyncError::Kind::refused || moved_here(error) ||
      name_taken_conflict(error) != nullptr)
    return true;
  if (error.kind != SyncError::Kind::local_store || !error.store) return false;
  const auto* io = std::get_if<contracts::StoreError::Io>(&error.store->value);
  if (io == nullptr) return false;
  const int code = io->code.category() == std::generic_category() || io->code.category() == std::system_category()
                       ? io->code.value()
                       : 0;
  // ELOOP: a symbolic link of the copy's on the way, which the store never follows.
  return code == EISDIR || code == ENOTDIR || code == EEXIST || code == ENOTEMPTY || code == ELOOP;
}

SkipNote skip_note(const std::string& path, const SyncError& error, std::optional<ExpectedVersion> expected) {
  SkipNote note{std::string(CANNOT_BE_PLACED), 0, std::nullopt};
  const std::string named = path + ": ";
  if (error.kind == SyncError::Kind::refused && error.text.starts_with(named) && error.text.size() > named.size())
    note.reason = error.text.substr(named.size());
  if (const auto* taken = name_taken_conflict(error)) note.reason = taken->name_taken;
  if (expected) {
    note.rev = expected->rev;
    note.hash = std::move(expected->hash);
  }
  return note;
}

}  // namespace nimbrel::syncclient
