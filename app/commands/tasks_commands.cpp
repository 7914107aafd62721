/*
 * Answers the task list and the ticking of one task, leaving the gathering and the change of the
 * page to the tasks area. What stays here is translation: arguments become a query or a mark, and
 * results become the records the caller gets. Both commands stop at the first error and pass it on
 * as it came.
 */
#include "app/commands/tasks_commands.h"

#include <ctime>
#include <utility>
#include <vector>

#include "app/state/app_state.h"
#include "app/tasks/task_gathering.h"
#include "app/tasks/task_marking.h"
#include "app/errors/store_errors.h"
#include "app/records/task_item.h"
#include "app/vaults/vault_files.h"
#include "app/vaults/vault_lookup.h"
#include "libs/markdown/task_edit.h"
#include "libs/tasks/task_list.h"

namespace nimbrel::app::commands {
namespace {

tasks::TaskFilter task_filter(const tasks_args::TaskFilter& filter) {
  tasks::TaskFilter out;
  out.state = filter.state == tasks_args::TaskStateFilter::open   ? tasks::TaskStateFilter::open
              : filter.state == tasks_args::TaskStateFilter::done ? tasks::TaskStateFilter::done
                                                                  : tasks::TaskStateFilter::all;
  out.tag = filter.tag;
  out.priority = filter.priority;
  return out;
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

// State, tag and priority go into the inner filter, while folder and limit stay beside it in the
// query.
TaskQuery task_query(const tasks_args::TaskFilter& filter) {
  return TaskQuery{.filter = task_filter(filter), .folder = filter.folder, .limit = filter.limit};
}

// Both parameters are taken by value, so the coroutine owns them while it is suspended and the
// caller's own objects may be gone by then.
asio::awaitable<Result<nlohmann::json, ShellError>> tasks_list(SharedState state, tasks_args::ListArgs args) {
  TaskQuery query = task_query(args.filter);
  auto items = co_await gather_tasks(std::move(state), std::move(args.vaults), std::move(query));
  if (!items) co_return fail(std::move(items.error()));
  co_return TaskItem::written(*items);
}

asio::awaitable<Result<TaskChange, ShellError>> task_set(SharedState state, tasks_args::SetArgs args) {
  auto vault = command_vault(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  auto path = checked_path(args.path);
  if (!path) co_return fail(std::move(path.error()));
  // The date is settled before the page is touched; a today in another form falls back to the
  // local date instead of failing.
  TaskMark mark{.line = args.line,
                .text = std::move(args.text),
                .done = args.done,
                .date = args.today && markdown::is_iso_date(*args.today) ? *args.today : local_date()};
  auto marked = co_await mark_task(state, std::move(*vault), std::move(*path), std::move(mark));
  if (!marked) co_return fail(std::move(marked.error()));
  co_return TaskChange{.changed = marked->changed, .entry = file_entry(marked->entry)};
}

namespace {
// The listing returns bare JSON, so its row has to name the record type; task_set already has
// TaskChange in its signature.
constexpr CommandRow task_rows[] = {
    command<&tasks_list, std::vector<TaskItem>>("tasks_list"),
    command<&task_set>("task_set"),
};
}  // namespace

CommandRows task_command_rows() noexcept { return task_rows; }

}  // namespace nimbrel::app::commands
