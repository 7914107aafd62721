// The store's entries and lists, from the index.
#include <algorithm>
#include <map>

#include "libs/contracts/vault_path.h"
#include "libs/vaultstore/io_error.h"
#include "libs/vaultstore/store_path.h"
#include "libs/vaultstore/store_registry.h"
#include "libs/vaultstore/store_task.h"

namespace nimbrel::vaultstore {

StoreTask<Entry> StoreRegistry::entry(codec::Ulid vault, std::string path) {
  auto checked = detail::checked_path(std::move(path));
  if (!checked) co_return fail(checked.error());
  auto store = get(vault);
  if (!store) co_return fail(store.error());
  // The frame keeps the store alive while stat runs.
  co_return co_await (*store)->stat(pool_, std::move(*checked));
}

StoreTask<std::vector<Entry>> StoreRegistry::list(codec::Ulid vault, std::string path, bool recursive) {
  auto checked = detail::checked_path(std::move(path));
  if (!checked) co_return fail(checked.error());
  path = std::move(*checked);
  auto store = get(vault);
  if (!store) co_return fail(store.error());
  auto job = [index = (*store)->index, path, recursive]() -> Result<std::vector<Entry>, StoreError> {
    auto file = index->file_entry(path);
    if (!file) return fail(file.error());
    if (*file) return fail(not_found());
    if (!recursive) {
      auto children = index->list_children(path);
      if (!children) return fail(children.error());
      if (children->empty() && !path.empty()) return fail(not_found());
      return std::move(*children);
    }
    auto rows = index->list_files(path);
    if (!rows) return fail(rows.error());
    if (rows->empty()) {
      if (path.empty()) return std::vector<Entry>{};
      return fail(not_found());
    }
    std::map<std::string, Entry> result;
    const std::size_t cut = path.empty() ? 0 : path.size() + 1;
    for (const auto& row : *rows) {
      const std::string_view rest = std::string_view(row.path).substr(cut);
      std::string joined = path;
      std::size_t start = 0;
      for (;;) {
        const std::size_t slash = rest.find('/', start);
        const bool last = slash == std::string_view::npos;
        auto next = contracts::join_path(joined, rest.substr(start, last ? rest.npos : slash - start));
        if (!next) return fail(StoreError{StoreError::InvalidPath{next.error()}});
        joined = std::move(*next);
        if (last) {
          Entry file_entry = row;
          file_entry.path = joined;
          result.insert_or_assign(joined, std::move(file_entry));
          break;
        }
        auto folder = result.find(joined);
        const bool added = folder == result.end();
        if (added) folder = result.emplace(joined, folder_entry(joined, {})).first;
        folder->second.rev = std::max(folder->second.rev, row.rev);
        folder->second.mod_time = added ? row.mod_time : std::max(folder->second.mod_time, row.mod_time);
        start = slash + 1;
      }
    }
    std::vector<Entry> entries;
    entries.reserve(result.size());
    for (auto& [key, value] : result) entries.push_back(std::move(value));
    return entries;
  };
  co_return co_await detail::blocking_task(pool_, "db task", std::move(job));
}

StoreTask<std::vector<Entry>> StoreRegistry::folder_files(codec::Ulid vault, std::string path) {
  auto checked = detail::checked_path(std::move(path));
  if (!checked) co_return fail(checked.error());
  path = std::move(*checked);
  auto store = get(vault);
  if (!store) co_return fail(store.error());
  auto job = [index = (*store)->index, path]() -> Result<std::vector<Entry>, StoreError> {
    auto file = index->file_entry(path);
    if (!file) return fail(file.error());
    if (*file) return fail(not_found());
    auto rows = index->list_files(path);
    if (!rows) return fail(rows.error());
    if (rows->empty() && !path.empty()) return fail(not_found());
    // The index keeps normal paths in byte order: the files directly in the folder are the rows
    // with no further "/", already sorted.
    const std::size_t cut = path.empty() ? 0 : path.size() + 1;
    std::erase_if(*rows, [cut](const Entry& row) { return row.path.find('/', cut) != std::string::npos; });
    return std::move(*rows);
  };
  co_return co_await detail::blocking_task(pool_, "db task", std::move(job));
}

StoreTask<std::vector<std::string>> StoreRegistry::file_paths(codec::Ulid vault) {
  auto store = get(vault);
  if (!store) co_return fail(store.error());
  auto job = [index = (*store)->index] { return index->file_paths(); };
  co_return co_await detail::blocking_task(pool_, "db task", std::move(job));
}

}  // namespace nimbrel::vaultstore
