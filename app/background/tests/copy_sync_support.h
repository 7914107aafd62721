#pragma once
// The copies' sync side as the program composes it: the engine's hooks, with the copy's
// server-event tasks started over the services given (by default the guard's own).
#include <utility>

#include "app/background/copy_tasks.h"
#include "app/sync/copy_sync.h"

namespace nimbrel::app::testing {

inline CopySyncHooks copy_sync_with_tasks(CopyTaskServices services = {.background = {},
                                                                       .guard = program_guard_services()}) {
  CopySyncHooks hooks = engine_sync_hooks();
  hooks.publish_free_busy = services.guard.publish_free_busy;
  hooks.spawn_sync_tasks = [services = std::move(services)](const runtime::asio::any_io_executor& executor,
                                                            SharedState state, std::shared_ptr<OpenCopy> copy) {
    spawn_sync_tasks(services, executor, std::move(state), std::move(copy));
  };
  return hooks;
}

}  // namespace nimbrel::app::testing
