#pragma once
// change_prefs from a coroutine: writing prefs.json is blocking work, so it runs on the
// blocking pool. `change` may hold references into the awaiting frame: the wait for a pool
// job is never cut short.
#include <memory>
#include <utility>

#include "app/state/app_state.h"
#include "app/state/keychain.h"

namespace nimbrel::app::updates {

template <class F>
runtime::asio::awaitable<Result<Prefs, ShellError>> change_prefs_on_pool(std::shared_ptr<AppState> state, F change) {
  auto write = [&shared = *state, change = std::move(change)]() mutable { return change_prefs(shared, change); };
  auto written = co_await state->blocking->run(std::move(write));
  if (!written) co_return fail(task_error(written.error().message));
  co_return std::move(*written);
}

}  // namespace nimbrel::app::updates
