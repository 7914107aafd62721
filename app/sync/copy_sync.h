#pragma once
// The sync side of an open copy: its engine, and the hooks through which the vault registry
// builds it at open, runs a new copy's first cycle, wipes a copy and reads its last status.
// The copy's server-event tasks sit above this, in app/background/copy_tasks.h.
#include <memory>

#include "app/state/app_state.h"
#include "app/vaults/copy_sync_hooks.h"
#include "libs/syncclient/client/sync_client.h"

namespace nimbrel::app {

struct CopySync {
  std::shared_ptr<syncclient::SyncClient> client;
};

// The hooks of the sync engine; `spawn_sync_tasks` and `publish_free_busy` are left empty, for
// the program to add.
CopySyncHooks engine_sync_hooks();

}  // namespace nimbrel::app
