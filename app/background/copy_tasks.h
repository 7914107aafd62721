#pragma once
// Starting an open copy's server-event tasks: the events socket, the dispatch, the background
// loop and the deletion guard. It starts all four, so it sits above each of them.
#include <memory>

#include "app/state/app_state.h"
#include "app/background/background_slots.h"
#include "app/guards/deletion_guard.h"
#include "app/vaults/copy_sync_hooks.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

// What the copy's tasks reach of areas built apart from them; an empty slot is skipped.
struct CopyTaskServices {
  // The messaging steps that server events start (the dispatch's).
  background::BackgroundSlots background{};
  // The deletion guard's clock, notices and free/busy publishing.
  GuardServices guard{};
};

// Starts the copy's server-event tasks: the events socket, the dispatch, in the desktop run
// the background loop (its handle kept in `loop_task`), then the deletion guard.
void spawn_sync_tasks(const CopyTaskServices& services, const runtime::asio::any_io_executor& executor,
                      SharedState state, std::shared_ptr<OpenCopy> copy);

}  // namespace nimbrel::app
