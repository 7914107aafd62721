#pragma once
// Starting an open copy's server-event tasks: the events socket, the dispatch, the background
// loop and the deletion guard. It starts all four, so it sits above each of them.
#include <memory>

#include "app/app_state.h"
#include "app/vaults/copy_sync_hooks.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

// Starts the copy's server-event tasks: the events socket, the dispatch, in the desktop run
// the background loop (its handle kept in `loop_task`), then the deletion guard.
void spawn_sync_tasks(const runtime::asio::any_io_executor& executor, SharedState state,
                      std::shared_ptr<OpenCopy> copy);

// The engine's hooks with spawn_sync_tasks.
CopySyncHooks program_copy_sync_hooks();
// Hands them to the state, before its copies are opened.
void install_copy_sync(AppState& state);

}  // namespace nimbrel::app
