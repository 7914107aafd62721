/*
 * Collects the tasks of several vaults into one ordered list. The scope is settled first; then
 * each vault in it is either scanned from its open copy on this device or asked of its server. The
 * two roads fail differently: an error in a local copy ends the whole gathering, while a server
 * that fails adds nothing and the loop goes on. Sorting and the limit come last, over the joined
 * list.
 */
#include "app/tasks/task_gathering.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/errors/store_errors.h"
#include "app/remote/remote_read.h"
#include "app/server_access/server_api.h"
#include "app/spaces/spaces.h"
#include "app/vaults/vault_files.h"
#include "libs/contracts/vault_path.h"
#include "libs/tasks/task_scan.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/codec/percent.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app {
namespace {

namespace asio = runtime::asio;

// Indexed by the numeric value of the filter's state in build_task_query, so the order must match
// that enum, and a new state needs a name here.
constexpr std::array<std::string_view, 3> state_names{"open", "done", "all"};

// Applied to each path in a server's answer, so remote items carry paths normalised as local ones
// are. One refused path is a decoding error for server_tasks.
Result<std::string, std::string> task_path_rule(std::string_view path) {
  auto normal = contracts::normalize_path(path);
  if (!normal) return fail(normal.error().message());
  return std::move(*normal);
}

// The folder condition of the local road: none for an absent or blank folder.
Result<std::optional<std::string>, ShellError> local_folder(const std::optional<std::string>& folder) {
  if (!folder) return std::optional<std::string>();
  // Trimming comes before normalising, so a folder of only spaces means the whole vault and not a
  // path error.
  const std::string_view trimmed = unicode::trim(*folder);
  if (trimmed.empty()) return std::optional<std::string>();
  auto normal = contracts::normalize_path(trimmed);
  if (!normal) return fail(from_path_error(normal.error()));
  return std::optional<std::string>(std::move(*normal));
}

// The special "too large" answer is given only when the failure concerns one file and its I/O code
// says so. Other failures take the general mapping.
ShellError scan_error(tasks::TaskScanError failure) {
  if (failure.one_file) {
    const auto* io = std::get_if<contracts::StoreError::Io>(&failure.error.value);
    if (io && io->code == std::errc::file_too_large) return file_too_large();
  }
  return from_store_error(std::move(failure.error));
}

// The query is a reference held across awaits, so the caller must keep it alive until this
// finishes. gather_tasks does so by keeping it in its own frame and awaiting at once.
asio::awaitable<Result<std::vector<TaskItem>, ShellError>> local_tasks(SharedState state, codec::Ulid vault,
                                                                       const TaskQuery& query) {
  auto folder = local_folder(query.folder);
  if (!folder) co_return fail(std::move(folder.error()));
  auto listed = co_await state->stores->list(vault, "", true);
  if (!listed) co_return fail(from_store_error(std::move(listed.error())));
  std::vector<contracts::Entry> pages;
  for (contracts::Entry& entry : *listed) {
    // Folders and empty files cannot hold a task line, so they are dropped before anything is
    // read.
    if (entry.is_dir || entry.size == 0) continue;
    if (!tasks::is_task_page(entry.path) && !tasks::is_calendar_task_file(entry.path)) continue;
    // Checked before the scan, so tasks from a path that is not allowed do not reach the list.
    if (!path_allowed(*state->access, vault, entry.path)) continue;
    if (*folder && !tasks::within_folder(entry.path, **folder)) continue;
    // The entry is moved only after the tests above, which still read its path.
    pages.push_back(std::move(entry));
  }
  auto scanned = co_await tasks::scan_task_files(*state->stores, vault, pages, max_read_size);
  if (!scanned) co_return fail(scan_error(std::move(scanned.error())));
  std::vector<TaskItem> out;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // Results are matched to pages by position, so `pages` must not be reordered or filtered
    // between the scan and this loop.
    const tasks::PageTasks& page = *(*scanned)[i];
    for (const tasks::TaskLine& line : page.tasks) {
      if (!tasks::task_matches(query.filter, *folder, pages[i].path, page.tags, line)) continue;
      out.push_back(collect_task_items(vault, pages[i].path, page.tags, line));
    }
  }
  co_return out;
}

// Whatever goes wrong here drops this vault's tasks, and only them.
asio::awaitable<std::vector<TaskItem>> server_tasks(SharedState state, codec::Ulid vault, std::string server,
                                                    const TaskQuery& query) {
  // The limit travels with the query, but the joined list is still cut afterwards, because several
  // vaults may each send that many.
  std::string path = "/vaults/" + vault.to_string() + "/tasks?" + build_task_query(query);
  auto answer = co_await api_send(state, std::move(server), "GET", std::move(path));
  if (!answer) co_return std::vector<TaskItem>{};
  auto items = task_items_from_answer(*answer, task_path_rule);
  if (!items) co_return std::vector<TaskItem>{};
  co_return std::move(*items);
}

}  // namespace

std::string build_task_query(const TaskQuery& query) {
  std::string text = "state=";
  text += state_names[static_cast<std::size_t>(query.filter.state)];
  const auto add = [&](std::string_view name, const std::optional<std::string>& value) {
    if (!value || value->empty()) return;
    text += '&';
    text += name;
    text += '=';
    // Encoding keeps a value from splitting the query: open tasks with tag "a&b" and limit 5 give
    // state=open&tag=a%26b&limit=5.
    text += codec::percent_encode(*value);
  };
  add("folder", query.folder);
  add("tag", query.filter.tag);
  add("priority", query.filter.priority);
  if (query.limit) text += "&limit=" + std::to_string(*query.limit);
  return text;
}

asio::awaitable<Result<std::vector<TaskItem>, ShellError>> gather_tasks(SharedState state,
                                                                        std::optional<std::vector<std::string>> vaults,
                                                                        TaskQuery query) {
  auto scope = co_await spaces::scope_vaults(state, std::move(vaults), std::nullopt);
  if (!scope) co_return fail(std::move(scope.error()));
  std::vector<TaskItem> items;
  for (const codec::Ulid& vault : *scope) {
    // An open copy on this device is preferred; the server is asked only when there is none.
    if (state->vault(vault)) {
      auto local = co_await local_tasks(state, vault, query);
      if (!local) co_return fail(std::move(local.error()));
      std::ranges::move(*local, std::back_inserter(items));
      continue;
    }
    // Kept in a local because `record` points into it.
    const auto records = vault_records(state->registry);
    const auto record = std::ranges::find(records, vault, &VaultRecord::id);
    // A vault in scope that has neither an open copy nor a record has no server to ask and is
    // passed over.
    if (record == records.end()) continue;
    auto remote = co_await server_tasks(state, vault, record->server, query);
    std::ranges::move(remote, std::back_inserter(items));
  }
  // Stable, so tasks that compare equal keep the order of the vaults in the scope. It must come
  // before the cut, or the limit would favour the vaults visited first.
  std::ranges::stable_sort(items, task_order);
  if (query.limit && *query.limit < items.size()) items.resize(*query.limit);
  co_return items;
}

}  // namespace nimbrel::app
