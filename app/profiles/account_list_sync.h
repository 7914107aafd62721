#pragma once
// Keeping every account list of this device current: on each of its servers, on every
// rendezvous address and in the settings. One run handles the main list (the main phrase's
// profiles) and each own profile's list in turn; runs never overlap (list_sync_lock).
//
// Per list: read the servers' copies and take over a newer one and its verification marks,
// build the fresh list, give it a version (the same while nothing changed, else one above
// every earlier one), seal it, write it where it is missing or older, and record it.
// Failures at one server or address are logged at debug and the run goes on.
#include "app/state/app_state.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

// Ends early only for failures of this device: the keychain, a seed that does not read,
// the settings file, sealing.
runtime::asio::awaitable<Result<void, ShellError>> sync_account_lists(std::shared_ptr<AppState> state);

// After a change that a list records. The desktop starts a run in the background; a headless
// run runs it to its end before returning. A failure is only logged ("account lists not
// synced").
runtime::asio::awaitable<void> spawn_account_list_sync(std::shared_ptr<AppState> state);

}  // namespace nimbrel::app
