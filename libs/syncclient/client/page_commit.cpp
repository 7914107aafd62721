/*
 * Gathers small downloads that are already staged and writes them to the store in groups, keeping
 * the report's counts and the synced-base records in step with what was really written.
 * download_in_page either queues a staged file or, when none is ready, drains the queue and
 * downloads directly. commit_waiting drains that queue, and files the store turns down go to the
 * page's failed list for the pull to apply again. The listing half fills a per-page map of store
 * entries up front, which page_store_entry then uses up. All of it shares the client's current
 * PageCommit, so without one a commit does nothing and look-ups go to the store.
 */
#include "libs/syncclient/client/page_commit.h"

#include "libs/syncclient/transfer/download.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/log/log.h"

namespace nimbrel::syncclient {

namespace {

void count_download(SyncClient& client, CycleReport& report, const Remote& remote) {
  ++report.downloads;
  report.bytes_received += remote.size;
  client.downloaded.fetch_add(1);
}

// Undoes count_download for a file counted when queued but not committed; it needs the same
// remote, so that the bytes taken off equal those added.
void uncount_download(SyncClient& client, CycleReport& report, const Remote& remote) {
  --report.downloads;
  report.bytes_received -= remote.size;
  client.downloaded.fetch_sub(1);
}

void queue_records(RecordBatch& batch, std::string path, const Remote& remote) {
  batch.push_back(base_record::File{path, remote.hash, remote.rev});
  batch.push_back(base_record::Chunks{std::move(path), remote.chunks});
}

}  // namespace

SyncTask<void> commit_waiting(SyncClient& client, CycleReport& report) {
  if (!client.page_commit || client.page_commit->waiting.empty()) co_return Result<void, SyncError>();
  PageCommit& page = *client.page_commit;
  // The queue is emptied before the first suspension, so a later call finds only files queued
  // since. Each entry's put is moved out below, but its remote and change stay readable.
  auto waiting = std::exchange(page.waiting, {});
  std::vector<vaultstore::StagedPut> puts;
  puts.reserve(waiting.size());
  for (auto& each : waiting) puts.push_back(std::move(each.put));

  RecordBatch records;
  std::size_t at = 0;  // the first of `waiting` that `puts` holds
  // Each round commits up to the first refused file, then goes on with the rest. With five waiting
  // and the third refused, written holds two, so at goes 0 to 2, entry 2 is uncounted and marked
  // failed, at becomes 3, and puts holds the last two.
  while (!puts.empty()) {
    auto committed = co_await client.store->commit_staged(client.vault, std::move(puts));
    if (!committed) {
      // The commit as a whole failed, so everything from this round on loses its count; earlier
      // rounds keep theirs.
      for (std::size_t i = at; i < waiting.size(); ++i) uncount_download(client, report, waiting[i].remote);
      co_return fail(SyncError::local_store(std::move(committed.error())));
    }
    for (std::size_t i = 0; i < committed->written.size(); ++i)
      queue_records(records, committed->written[i].path, waiting[at + i].remote);
    at += committed->written.size();
    if (!committed->failed) break;
    uncount_download(client, report, waiting[at].remote);
    page.failed.emplace_back(waiting[at].change, std::move(*committed->failed));
    ++at;
    puts = std::move(committed->rest);
  }
  if (records.empty()) co_return Result<void, SyncError>();
  co_return co_await client.sync_state.record_files(std::move(records));
}

SyncTask<std::optional<LocalEntry>> page_store_entry(SyncClient& client, const std::string& path) {
  if (client.page_commit) {
    // An extracted node with an empty value is an answer in itself, that no file is there, and
    // does not fall through to the store.
    if (auto node = client.page_commit->listed.extract(path); !node.empty()) co_return std::move(node.mapped());
  }
  co_return co_await store_entry(client, path);
}

namespace {
// Below this many changes a page looks its paths up one by one.
constexpr std::size_t LISTED_PAGE_AT = 256;
// The listing reads every file of the copy: only while they are few beside the page.
constexpr std::uint64_t LISTED_FILES_PER_CHANGE = 4;
}  // namespace

SyncTask<void> list_page_paths(SyncClient& client, PageCommit& page, const std::vector<contracts::Change>& changes) {
  page.listed.clear();
  if (changes.size() < LISTED_PAGE_AT) co_return Result<void, SyncError>();
  auto synced = co_await client.sync_state.count_files();
  if (!synced) co_return fail(std::move(synced.error()));
  // With 300 changes the listing is read for up to 1200 synced files; at 1201 paths are looked up
  // singly.
  if (*synced > LISTED_FILES_PER_CHANGE * changes.size()) co_return Result<void, SyncError>();
  auto entries = co_await client.store->list(client.vault, "", true);
  if (!entries) co_return fail(SyncError::local_store(std::move(entries.error())));
  std::map<std::string, LocalEntry> files;
  for (auto& e : *entries)
    if (!e.is_dir) files.emplace(std::move(e.path), LocalEntry{e.hash, e.size, e.rev});
  for (const auto& change : changes) {
    if (change.op == contracts::ChangeOp::remove) continue;
    const auto found = files.find(change.path);
    // The entry is copied, not moved, since a page may name the same path more than once.
    page.listed.insert_or_assign(change.path,
                                 found == files.end() ? std::optional<LocalEntry>() : std::optional<LocalEntry>(found->second));
  }
  co_return Result<void, SyncError>();
}

// True means downloaded or queued: a queued file is not in the store yet, and its records come
// from commit_waiting, not through batch.
SyncTask<bool> download_in_page(SyncClient& client, PageCommit& page, std::string path, vaultstore::WriteIntent intent,
                                RecordBatch& batch, CycleReport& report, std::optional<ExpectedVersion> expected) {
  auto remote = co_await page.ahead->file(path);
  if (!remote) co_return fail(std::move(remote.error()));
  if (!*remote) {
    log::debug(client_log, "file gone from the server before download", {{"path", path}});
    co_return false;
  }
  if (expected) {
    auto served = co_await refuse_served(client.sync_state, path, **remote, *expected, client.read_revisions.get());
    if (!served) co_return fail(std::move(served.error()));
  }
  auto staged = page.ahead->take_staged(path, (*remote)->hash);
  if (!staged) {
    // Written now, so whatever waits goes first.
    if (auto committed = co_await commit_waiting(client, report); !committed) co_return fail(std::move(committed.error()));
    auto got = co_await download_remote(*client.pool, std::move(intent), page.ahead, *client.store, client.vault,
                                        client.sync_state, path, std::move(**remote));
    if (!got) co_return fail(std::move(got.error()));
    count_download(client, report, got->remote);
    queue_records(batch, std::move(path), got->remote);
    co_return true;
  }
  if (auto refused = refuse_remote(path, **remote)) co_return fail(std::move(*refused));
  // Ties the commit to the hash the server entry named; it must be set before the remote is moved
  // into the queue.
  intent.expected_hash = (*remote)->hash.as_str();
  count_download(client, report, **remote);
  page.waiting.push_back(PageCommit::Waiting{vaultstore::StagedPut{std::move(path), std::move(*staged), std::move(intent)},
                                             std::move(**remote), page.change});
  co_return true;
}

}  // namespace nimbrel::syncclient
