/*
 * Walks the synced base and downloads what the folder lacks, judging each path by the disk itself
 * rather than by the store's index. Base changes gather in one batch, flushed as it fills and
 * written out at the end, and the local revision is reset only once all of them are stored.
 */
#include "libs/syncclient/client/download_again.h"

#include <filesystem>
#include <system_error>

#include "libs/syncclient/client/local_entry.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/log/log.h"

namespace nimbrel::syncclient {
namespace {

namespace stdfs = std::filesystem;

// A regular file at the path, not a folder and not a link to something.
bool holds_regular_file(const stdfs::path& place) {
  std::error_code failed;
  // symlink_status looks at a link itself, so a link to a regular file gives false. A failed
  // lookup gives false too.
  return stdfs::symlink_status(place, failed).type() == stdfs::file_type::regular;
}

stdfs::path place_of(const stdfs::path& root, std::string_view path) {
  stdfs::path place = root;
  std::size_t start = 0;
  // Empty segments are skipped, so a leading slash cannot replace the root in operator/=. For
  // "a/b" end is 1, then 3; start becomes 4, past the size, and the loop ends.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) place /= stdfs::path(std::string(path.substr(start, end - start)));
    start = end + 1;
  }
  return place;
}

}  // namespace

SyncTask<std::uint64_t> download_again(SyncClient& client) {
  auto guard = co_await client.cycle_lock.lock();
  if (!guard) co_return fail(SyncError::local_state("cycle lock: cancelled"));

  std::error_code made;
  stdfs::create_directories(client.root, made);
  if (made) co_return fail(SyncError::io(made));
  // download_file passes the store's current entry as the version it may replace, so the index has
  // to learn of the missing files before the first download.
  auto rescanned = co_await client.store->rescan(client.vault);
  if (!rescanned) co_return fail(SyncError::local_store(std::move(rescanned.error())));

  auto base = co_await client.sync_state.file_records();
  if (!base) co_return fail(std::move(base.error()));
  RecordBatch batch;
  CycleReport report;
  std::uint64_t files = 0;
  for (const auto& [path, synced] : *base) {
    if (holds_regular_file(place_of(client.root, path)) || is_local_only(path)) continue;
    auto got = co_await download_file(client, path, batch, report);
    if (!got) co_return fail(std::move(got.error()));
    if (*got) {
      ++files;
    } else {
      batch.push_back(base_record::Removed{path});
    }
    if (auto flushed = co_await flush_record_batch(client, batch); !flushed) co_return fail(std::move(flushed.error()));
  }
  // The loop writes only once 64 records have gathered; this writes the rest.
  if (auto written = co_await client.sync_state.record_files(std::move(batch)); !written) {
    co_return fail(std::move(written.error()));
  }
  if (auto stored = co_await client.sync_state.set_local_rev(0); !stored) co_return fail(std::move(stored.error()));
  client.local_rev = 0;
  client.update_status([](SyncStatus& s) { s.folder_missing = false; });
  log::info(client_log, "copy downloaded again", {{"vault", client.vault.to_string()}, {"files", files}});
  co_return files;
}

}  // namespace nimbrel::syncclient
