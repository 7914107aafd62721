#pragma once
// The tasks of many listed files of one vault at once: from the process's task cache while a
// file's hash is unchanged, the rest read in batches (up to 256 files or 16 MiB a read), each
// file scanned and stored in the cache. A batch read of its own per file would cost each page
// a few thread wake-ups, more than scanning it.
#include <cstdint>
#include <span>
#include <vector>

#include "libs/contracts/entry.h"
#include "libs/contracts/store_error.h"
#include "libs/tasks/task_cache.h"
#include "libs/vaultstore/vault_store.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"

namespace nimbrel::tasks {

// What stopped a scan: the store's refusal of a whole batch, or of one file (`one_file`).
struct TaskScanError {
  contracts::StoreError error;
  bool one_file = false;
};

// The tasks of each page, in the pages' order. A file gone since the listing holds none; the
// first other failure ends the scan. Files above `max_size` are the store's failure of that
// file.
runtime::asio::awaitable<Result<std::vector<SharedPageTasks>, TaskScanError>> scan_task_files(
    vaultstore::VaultStore& store, codec::Ulid vault, std::span<const contracts::Entry> pages, std::uint64_t max_size);

}  // namespace nimbrel::tasks
