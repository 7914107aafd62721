// The store's entries and lists, from the index.
#include <algorithm>
#include <iterator>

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
    // One pass over the rows, which the index gives in byte order of normal paths: the rows
    // below a folder are one run, so the folders open at a row are a stack, and a folder's
    // entry is made where its run starts and takes the newest rev and time of its run.
    std::vector<Entry> files, folders;
    files.reserve(rows->size());
    std::vector<std::size_t> open;  // indexes into folders, outermost first
    const std::size_t cut = path.empty() ? 0 : path.size() + 1;
    for (Entry& row : *rows) {
      std::size_t depth = 0;
      for (std::size_t slash = row.path.find('/', cut); slash != std::string::npos; slash = row.path.find('/', slash + 1)) {
        const std::string_view folder = std::string_view(row.path).substr(0, slash);
        if (depth < open.size() && folders[open[depth]].path == folder) {
          Entry& entry = folders[open[depth]];
          entry.rev = std::max(entry.rev, row.rev);
          entry.mod_time = std::max(entry.mod_time, row.mod_time);
        } else {
          open.resize(depth);
          Entry entry = folder_entry(std::string(folder), {});
          entry.rev = row.rev;
          entry.mod_time = row.mod_time;
          open.push_back(folders.size());
          folders.push_back(std::move(entry));
        }
        ++depth;
      }
      open.resize(depth);
      files.push_back(std::move(row));
    }
    // A folder's run starts after the files and folders that sort between its name and
    // its name with "/" ("a/b.md" comes before "a/b/c.md", but after "a/b").
    const auto by_path = [](const Entry& a, const Entry& b) { return a.path < b.path; };
    std::ranges::sort(folders, by_path);
    std::vector<Entry> entries;
    entries.reserve(files.size() + folders.size());
    std::ranges::merge(std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()),
                       std::make_move_iterator(folders.begin()), std::make_move_iterator(folders.end()),
                       std::back_inserter(entries), by_path);
    return entries;
  };
  co_return co_await detail::blocking_task(pool_, "db task", std::move(job));
}

StoreTask<std::vector<PathAndSize>> StoreRegistry::files_matching(codec::Ulid vault, std::vector<std::string> patterns) {
  auto store = get(vault);
  if (!store) co_return fail(store.error());
  auto job = [index = (*store)->index, patterns = std::move(patterns)] { return index->files_matching(patterns); };
  co_return co_await detail::blocking_task(pool_, "db task", std::move(job));
}

StoreTask<std::vector<std::string>> StoreRegistry::file_paths(codec::Ulid vault) {
  auto store = get(vault);
  if (!store) co_return fail(store.error());
  auto job = [index = (*store)->index] { return index->file_paths(); };
  co_return co_await detail::blocking_task(pool_, "db task", std::move(job));
}

}  // namespace nimbrel::vaultstore
