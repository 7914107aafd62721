#include "app/commands/task_commands.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "app/state/app_state.h"
#include "app/spaces/spaces.h"
#include "app/server_access/server_api.h"
#include "app/errors/store_errors.h"
#include "app/records/task_item.h"
#include "app/remote/remote_read.h"
#include "app/vaults/vault_files.h"
#include "app/vaults/vault_lookup.h"
#include "libs/agent/task_list.h"
#include "libs/contracts/vault_path.h"
#include "libs/markdown/task_edit.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/codec/percent.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::commands {
namespace {

using Answer = Result<nlohmann::json, ShellError>;

Result<std::string, std::string> task_path_rule(std::string_view path) {
  auto normal = contracts::normalize_path(path);
  if (!normal) return fail(normal.error().message());
  return std::move(*normal);
}

agent::TaskFilter agent_filter(const tasks_args::TaskFilter& filter) {
  agent::TaskFilter out;
  out.state = filter.state == tasks_args::TaskStateFilter::open   ? agent::TaskStateFilter::open
              : filter.state == tasks_args::TaskStateFilter::done ? agent::TaskStateFilter::done
                                                                  : agent::TaskStateFilter::all;
  out.tag = filter.tag;
  out.priority = filter.priority;
  return out;
}

// The folder condition of the local road: none for an absent or blank folder.
Result<std::optional<std::string>, ShellError> local_folder(const std::optional<std::string>& folder) {
  if (!folder) return std::optional<std::string>();
  const std::string_view trimmed = unicode::trim(*folder);
  if (trimmed.empty()) return std::optional<std::string>();
  auto normal = contracts::normalize_path(trimmed);
  if (!normal) return fail(from_path_error(normal.error()));
  return std::optional<std::string>(std::move(*normal));
}

// The tasks of pages the cache does not hold, read many pages to a pool task: a read of its
// own would cost each page a few thread wake-ups, more than scanning it. A page that cannot be
// read fails the list as a single read would.
asio::awaitable<Result<void, ShellError>> scan_uncached(SharedState state, codec::Ulid vault,
                                                        std::span<const contracts::Entry> pages,
                                                        std::vector<agent::SharedPageTasks>& tasks) {
  constexpr std::size_t batch_files = 256;
  constexpr std::uint64_t batch_bytes = std::uint64_t{16} << 20;
  agent::TaskCache& cache = agent::task_cache();
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < pages.size(); ++i)
    if (!(tasks[i] = cache.find(vault, pages[i].path, pages[i].hash.as_str()))) missing.push_back(i);
  for (std::size_t next = 0; next < missing.size();) {
    std::vector<std::string> paths;
    std::uint64_t bytes = 0;
    const std::size_t first = next;
    for (; next < missing.size() && paths.size() < batch_files; ++next) {
      const contracts::Entry& page = pages[missing[next]];
      if (!paths.empty() && bytes + page.size > batch_bytes) break;
      bytes += page.size;
      paths.push_back(page.path);
    }
    auto read = co_await state->stores->read_files(vault, std::move(paths), max_read_size);
    if (!read) co_return fail(from_store_error(std::move(read.error())));
    for (std::size_t n = 0; n < read->size(); ++n) {
      const contracts::Entry& page = pages[missing[first + n]];
      auto& file = (*read)[n];
      std::optional<std::string> text;
      if (file) {
        text = unicode::decode_utf8_lossy(*file);
      } else if (const auto* io = std::get_if<contracts::StoreError::Io>(&file.error().value);
                 io && io->code == std::errc::file_too_large) {
        co_return fail(file_too_large());
      } else if (!file.error().is<contracts::StoreError::NotFound>()) {
        co_return fail(from_store_error(std::move(file.error())));
      }
      tasks[missing[first + n]] = cache.store(vault, page.path, page.hash.as_str(), agent::file_tasks(page.path, text));
    }
  }
  co_return Result<void, ShellError>();
}

asio::awaitable<Result<std::vector<TaskItem>, ShellError>> local_tasks(SharedState state, codec::Ulid vault,
                                                                       tasks_args::TaskFilter filter) {
  auto folder = local_folder(filter.folder);
  if (!folder) co_return fail(std::move(folder.error()));
  auto listed = co_await state->stores->list(vault, "", true);
  if (!listed) co_return fail(from_store_error(std::move(listed.error())));
  std::vector<contracts::Entry> pages;
  for (contracts::Entry& entry : *listed) {
    if (entry.is_dir || entry.size == 0) continue;
    if (!agent::is_task_page(entry.path) && !agent::is_calendar_task_file(entry.path)) continue;
    if (!path_allowed(*state->access, vault, entry.path)) continue;
    if (*folder && !agent::within_folder(entry.path, **folder)) continue;
    pages.push_back(std::move(entry));
  }
  std::vector<agent::SharedPageTasks> tasks(pages.size());
  if (auto scanned = co_await scan_uncached(state, vault, pages, tasks); !scanned) co_return fail(std::move(scanned.error()));
  const agent::TaskFilter matcher = agent_filter(filter);
  std::vector<TaskItem> out;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    for (const agent::TaskLine& line : tasks[i]->tasks) {
      if (!agent::task_matches(matcher, *folder, pages[i].path, tasks[i]->tags, line)) continue;
      out.push_back(collect_task_items(vault, pages[i].path, tasks[i]->tags, line));
    }
  }
  co_return out;
}

// Whatever goes wrong here drops this vault's tasks, and only them.
asio::awaitable<std::vector<TaskItem>> server_tasks(SharedState state, codec::Ulid vault, std::string server,
                                                    tasks_args::TaskFilter filter) {
  std::string path = "/vaults/" + vault.to_string() + "/tasks?" + build_task_query(filter);
  auto answer = co_await api_send(state, std::move(server), "GET", std::move(path));
  if (!answer) co_return std::vector<TaskItem>{};
  auto items = task_items_from_answer(*answer, task_path_rule);
  if (!items) co_return std::vector<TaskItem>{};
  co_return std::move(*items);
}

// The device's date, for a done mark the caller did not date.
std::string local_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

}  // namespace

std::string build_task_query(const tasks_args::TaskFilter& filter) {
  std::string query = "state=";
  query += tasks_args::task_state_filter_names[static_cast<std::size_t>(filter.state)];
  const auto add = [&](std::string_view name, const std::optional<std::string>& value) {
    if (!value || value->empty()) return;
    query += '&';
    query += name;
    query += '=';
    query += codec::percent_encode(*value);
  };
  add("folder", filter.folder);
  add("tag", filter.tag);
  add("priority", filter.priority);
  if (filter.limit) query += "&limit=" + std::to_string(*filter.limit);
  return query;
}

asio::awaitable<Result<agent::SharedPageTasks, ShellError>> cached_file_tasks(SharedState state, codec::Ulid vault,
                                                                             contracts::Entry entry) {
  agent::TaskCache& cache = agent::task_cache();
  if (auto hit = cache.find(vault, entry.path, entry.hash.as_str())) co_return hit;
  auto text = co_await read_vault_text(state, vault, entry.path);
  if (!text) co_return fail(std::move(text.error()));
  agent::PageTasks tasks = agent::file_tasks(entry.path, *text);
  co_return cache.store(vault, std::move(entry.path), entry.hash.as_str(), std::move(tasks));
}

asio::awaitable<Answer> tasks_list(SharedState state, tasks_args::ListArgs args) {
  auto scope = co_await spaces::scope_vaults(state, std::move(args.vaults), std::nullopt);
  if (!scope) co_return fail(std::move(scope.error()));
  std::vector<TaskItem> items;
  for (const codec::Ulid& vault : *scope) {
    if (state->vault(vault)) {
      auto local = co_await local_tasks(state, vault, args.filter);
      if (!local) co_return fail(std::move(local.error()));
      std::ranges::move(*local, std::back_inserter(items));
      continue;
    }
    const auto records = vault_records(state->registry);
    const auto record = std::ranges::find(records, vault, &VaultRecord::id);
    if (record == records.end()) continue;
    auto remote = co_await server_tasks(state, vault, record->server, args.filter);
    std::ranges::move(remote, std::back_inserter(items));
  }
  std::ranges::stable_sort(items, task_order);
  if (args.filter.limit && *args.filter.limit < items.size()) items.resize(*args.filter.limit);
  co_return TaskItem::written(items);
}

asio::awaitable<Answer> task_set(SharedState state, tasks_args::SetArgs args) {
  auto vault = command_vault(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  auto path = checked_path(args.path);
  if (!path) co_return fail(std::move(path.error()));
  if (auto visible = require_visible(*state, vault->id, *path); !visible) co_return fail(std::move(visible.error()));
  auto file = co_await read_vault_file(state, *vault, *path);
  if (!file) co_return fail(std::move(file.error()));
  const std::string_view bytes(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
  if (!unicode::is_valid_utf8(bytes)) co_return fail(ShellError::bad_request("not a text file"));
  const std::string date = args.today && markdown::is_iso_date(*args.today) ? *args.today : local_date();

  agent::TaskEdit edit = agent::set_task_state(*path, bytes, args.line, args.text, args.done, date,
                                               std::chrono::system_clock::now());
  if (std::holds_alternative<agent::NoChange>(edit)) {
    co_return nlohmann::json{{"changed", false}, {"entry", entry_json(file->entry)}};
  }
  if (std::holds_alternative<agent::TaskChanged>(edit)) co_return fail(ShellError::conflict("this task changed"));
  if (auto* invalid = std::get_if<agent::Invalid>(&edit)) co_return fail(ShellError::bad_request(invalid->message));
  std::string& text = std::get<agent::NewText>(edit).text;
  std::vector<std::uint8_t> content(text.begin(), text.end());
  auto written = co_await write_vault_file(state, std::move(*vault), std::move(*path), std::move(content),
                                           file->entry.rev);
  if (!written) {
    if (written.error().code == ErrorCode::conflict) co_return fail(ShellError::conflict("this task changed"));
    co_return fail(std::move(written.error()));
  }
  co_return nlohmann::json{{"changed", true}, {"entry", entry_json(*written)}};
}

namespace {
constexpr CommandRow task_rows[] = {
    command<&tasks_list>("tasks_list"),
    command<&task_set>("task_set"),
};
}  // namespace

CommandRows task_command_rows() noexcept { return task_rows; }

}  // namespace nimbrel::app::commands
