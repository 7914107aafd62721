#pragma once
// Moving accounts made before profiles onto main profile 0: the profile is made when the
// device has none (named after the first such account), then each account moves to its
// profile key. Runs at start, before a server log-in and while a headless run builds its
// state; runs one at a time, so that two never both make a profile 0.
#include <cstddef>
#include <memory>

#include "app/state/app_state.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

// How many accounts moved. 0 without such accounts or without a main seed. internal
// "profile 0 is taken" when the profile made did not get the number 0; an account that
// does not move is logged (WARN "profile migration not done yet") and left for next time.
runtime::asio::awaitable<Result<std::size_t, ShellError>> migrate_accounts_to_profiles(std::shared_ptr<AppState> state);

}  // namespace nimbrel::app
