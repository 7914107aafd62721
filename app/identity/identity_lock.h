#pragma once
// The one lock of the identity's writers: identity_create, identity_restore, device_link_scan
// and the removal and reset of profiles each run under it from their first check to their
// last write, one after the other.
#include "app/state/app_state.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/async_mutex.h"

namespace nimbrel::app::identity {

// Waits for the lock; a wait cancelled with its task is internal "identity lock".
runtime::asio::awaitable<Result<runtime::AsyncMutex::Guard, ShellError>> lock_identity(AppState& state);

}  // namespace nimbrel::app::identity
