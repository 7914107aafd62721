#pragma once
// The task list across vaults: the pages' task lines and the calendar to-dos of each open copy,
// scanned here (libs/tasks), and the list of each vault with no copy on this device asked of
// its server. One order for all of them, then the limit.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/errors/shell_error.h"
#include "app/records/task_item.h"
#include "app/state/app_state.h"
#include "libs/tasks/task_list.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

struct TaskQuery {
  tasks::TaskFilter filter;
  std::optional<std::string> folder;  // this vault path or below it; absent or blank: anywhere
  std::optional<std::size_t> limit;   // counted after ordering
};

// The query of a server's task list: "state=…", then folder, tag and priority when given and
// not empty (percent-encoded as given), then the limit.
std::string build_task_query(const TaskQuery& query);

// The tasks of the vaults the ids name (none: every vault of the registry; spaces' scope rules).
// A copy's listing or read failure is the error; a server's failure drops only that vault's
// tasks. A folder that is no vault path: bad_request from the path rule.
runtime::asio::awaitable<Result<std::vector<TaskItem>, ShellError>> gather_tasks(
    SharedState state, std::optional<std::vector<std::string>> vaults, TaskQuery query);

}  // namespace nimbrel::app
