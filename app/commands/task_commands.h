#pragma once
// The task commands: one ordered task list gathered from the pages' task lines and the
// calendar to-dos of open copies (or asked of the vault's server), and ticking one task done
// or open again in its file.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/commands/tasks_args.h"
#include "app/errors/shell_error.h"
#include "libs/agent/task_cache.h"
#include "libs/contracts/entry.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// The query of a server's task list: "state=…", then folder, tag and priority when given and
// not empty (percent-encoded as given), then the limit.
std::string build_task_query(const tasks_args::TaskFilter& filter);

// The tasks of one listed file of an open copy, from the process's task cache while its hash is
// unchanged; a file gone since the listing holds none. Other read failures are the error.
asio::awaitable<Result<agent::SharedPageTasks, ShellError>> cached_file_tasks(SharedState state, codec::Ulid vault,
                                                                             contracts::Entry entry);

asio::awaitable<Result<nlohmann::json, ShellError>> tasks_list(SharedState state, tasks_args::ListArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> task_set(SharedState state, tasks_args::SetArgs args);

CommandRows task_command_rows() noexcept;

}  // namespace nimbrel::app::commands
