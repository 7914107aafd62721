#pragma once
// The sync side of an open copy: its engine, and the hooks through which the vault registry
// builds it at open, runs a new copy's first cycle, wipes a copy and reads its last status.
#include <memory>

#include "app/app_state.h"
#include "app/vaults/copy_sync_hooks.h"
#include "libs/syncclient/client/sync_client.h"

namespace nimbrel::app {

struct CopySync {
  std::shared_ptr<syncclient::SyncClient> client;
};

// Starts the copy's server-event tasks: the events socket, the dispatch, in the desktop run
// the background loop (its handle kept in `loop_task`), then the deletion guard.
void spawn_sync_tasks(const runtime::asio::any_io_executor& executor, SharedState state,
                      std::shared_ptr<OpenCopy> copy);

// The hooks of the sync engine.
CopySyncHooks engine_sync_hooks();
// Hands them to the state, before its copies are opened.
void install_copy_sync(AppState& state);

}  // namespace nimbrel::app
