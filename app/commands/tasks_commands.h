#pragma once
// The task commands: the ordered task list (gathered in app/tasks/task_gathering.h), and
// ticking one task done or open again in its file.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_row.h"
#include "app/commands/tasks_args.h"
#include "app/errors/shell_error.h"
#include "app/errors/store_errors.h"
#include "app/records/task_item.h"
#include "app/tasks/task_gathering.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/json/error.h"
#include "platform/json/record.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// The list's filter as the task list's area takes it.
TaskQuery task_query(const tasks_args::TaskFilter& filter);

// What task_set did.
struct TaskChange {
  bool changed = false;
  FileEntry entry;
};
constexpr auto json_record(json::tag_t<TaskChange>) {
  return json::record("TaskChange",
                      json::required("changed", &TaskChange::changed)
                          .describe("false when the task already was in that state (nothing was written)"),
                      json::required("entry", &TaskChange::entry)
                          .describe("The page's entry after the write, as fs_write answers it"));
}

// The task list in order, as TaskItem records (a list of thousands is written straight to its
// text).
asio::awaitable<Result<nlohmann::json, ShellError>> tasks_list(SharedState state, tasks_args::ListArgs args);
asio::awaitable<Result<TaskChange, ShellError>> task_set(SharedState state, tasks_args::SetArgs args);

CommandRows task_command_rows() noexcept;

}  // namespace nimbrel::app::commands
