#pragma once
// Ticking one task done or open again in its file, on either copy of the vault: the file is
// read, edited (libs/tasks) and written back with the revision it was read at, so that an
// edit made meanwhile is never overwritten.
#include <cstddef>
#include <string>

#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "app/vaults/vault_lookup.h"
#include "libs/contracts/entry.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

struct TaskMark {
  std::size_t line = 0;  // as the task list reports it
  std::string text;      // the task as the caller last saw it
  bool done = false;
  std::string date;  // the date a page's done mark carries
};

struct TaskMarked {
  bool changed = false;  // false: the task already was in that state, nothing was written
  contracts::Entry entry;
};

// The task at `path` (normalised) marked. Errors: not_found from the visibility check, the
// read's and the write's own, bad_request "not a text file", bad_request with the edit's text,
// and conflict "this task changed" when the file no longer holds the task as seen or changed
// between the read and the write.
runtime::asio::awaitable<Result<TaskMarked, ShellError>> mark_task(SharedState state, CommandVault vault,
                                                                   std::string path, TaskMark mark);

}  // namespace nimbrel::app
