#pragma once
// Moving an account enrolled before profiles, known to its server under a per-server key
// from the main seed, over to its profile's identity key: once, proving both keys.
#include <memory>

#include "app/state/app_state.h"
#include "app/settings/prefs_records.h"
#include "app/settings/prefs_state_records.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

// Tries the profile's key first (an account the server knows under it is only logged in);
// otherwise logs in with the old key and re-keys the account with the re-key text signed by
// both keys. Stores the log-in under the profile. Only `record.url` is read. Every failure
// is returned unchanged; before the store nothing on the device has changed.
runtime::asio::awaitable<Result<void, ShellError>> move_account_to_profile_key(std::shared_ptr<AppState> state,
                                                                               ServerRecord record,
                                                                               ProfileRecord profile);

}  // namespace nimbrel::app
