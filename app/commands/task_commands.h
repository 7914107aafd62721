#pragma once
// The task commands: the ordered task list (gathered in app/tasks/task_gathering.h), and
// ticking one task done or open again in its file.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/commands/tasks_args.h"
#include "app/errors/shell_error.h"
#include "app/tasks/task_gathering.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// The list's filter as the task list's area takes it.
TaskQuery task_query(const tasks_args::TaskFilter& filter);

asio::awaitable<Result<nlohmann::json, ShellError>> tasks_list(SharedState state, tasks_args::ListArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> task_set(SharedState state, tasks_args::SetArgs args);

CommandRows task_command_rows() noexcept;

}  // namespace nimbrel::app::commands
