#pragma once
// An account's engine held for one whole operation, server calls included: every other user
// of the engine (commands, background group changes, key packages, notifications, the link
// hand-over) waits until the hold goes.
#include <string>

#include "app/errors/shell_error.h"
#include "app/messages/engine_table.h"
#include "app/state/app_state.h"
#include "libs/e2e/e2e_engine.h"
#include "platform/base/result.h"
#include "platform/runtime/async_mutex.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::messages {

struct HeldEngine {
  SharedEngine engine;
  runtime::AsyncMutex::Guard guard;
  e2e::E2eEngine& operator*() { return engine->engine; }
  e2e::E2eEngine* operator->() { return &engine->engine; }
};

// The account's engine (mls_engine), held; internal "engine lock" when the lock is gone.
runtime::asio::awaitable<Result<HeldEngine, ShellError>> hold_engine(SharedState state, std::string server);

}  // namespace nimbrel::app::messages
