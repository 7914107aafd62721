/*
 * Fills one result slot per listed page, first from the shared cache and then by reading the
 * remaining files in batches. `missing` keeps the indexes of the unanswered slots, so results land
 * in listing order wherever a batch ends. A failure ends the scan without a result, but pages
 * scanned before it have already been handed to the cache.
 */
#include "libs/tasks/task_scan.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/unicode/utf8.h"

namespace nimbrel::tasks {

runtime::asio::awaitable<Result<std::vector<SharedPageTasks>, TaskScanError>> scan_task_files(
    vaultstore::VaultStore& store, codec::Ulid vault, std::span<const contracts::Entry> pages, std::uint64_t max_size) {
  constexpr std::size_t batch_files = 256;
  constexpr std::uint64_t batch_bytes = std::uint64_t{16} << 20;
  TaskCache& cache = task_cache();
  std::vector<SharedPageTasks> tasks(pages.size());
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < pages.size(); ++i)
    if (!(tasks[i] = cache.find(vault, pages[i].path, pages[i].hash.as_str()))) missing.push_back(i);
  for (std::size_t next = 0; next < missing.size();) {
    std::vector<std::string> paths;
    std::uint64_t bytes = 0;
    const std::size_t first = next;
    for (; next < missing.size() && paths.size() < batch_files; ++next) {
      const contracts::Entry& page = pages[missing[next]];
      // The first file is admitted whatever its size. Otherwise one above 16 MiB would leave the
      // batch empty and `next` would never advance.
      if (!paths.empty() && bytes + page.size > batch_bytes) break;
      bytes += page.size;
      paths.push_back(page.path);
    }
    auto read = co_await store.read_files(vault, std::move(paths), max_size);
    if (!read) co_return fail(TaskScanError{std::move(read.error()), false});
    for (std::size_t n = 0; n < read->size(); ++n) {
      // Answers are matched to pages by position: the n-th belongs to the n-th path of this batch,
      // hence the offset `first`.
      const contracts::Entry& page = pages[missing[first + n]];
      auto& file = (*read)[n];
      std::optional<std::string> text;
      if (file) {
        text = unicode::decode_utf8_lossy(*file);
      } else if (!file.error().is<contracts::StoreError::NotFound>()) {
        co_return fail(TaskScanError{std::move(file.error()), true});
      }
      tasks[missing[first + n]] = cache.store(vault, page.path, page.hash.as_str(), file_tasks(page.path, text));
    }
  }
  co_return tasks;
}

}  // namespace nimbrel::tasks
