/*
 * Runs update checks in the background for as long as the program does. The loop waits, runs a
 * pass to its end and waits again, so passes do not overlap. A pass calls check_for_update and, in
 * the automatic mode, goes on to install_update for a compatible release that is not pending yet.
 */
#include "app/updates/update_loop.h"

#include "app/state/app_state.h"
#include "app/shell/build_platform.h"
#include "app/updates/install_kind.h"
#include "app/updates/update_check.h"
#include "app/updates/update_install.h"
#include "platform/log/log.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::app::updates {

runtime::asio::awaitable<void> update_check_pass(std::shared_ptr<AppState> state, std::string running,
                                                 UpdateTimings timings) {
  const UpdateMode mode = state->prefs().updates.mode;
  if (mode == UpdateMode::off) co_return;
  std::string target(build_platform_target);
  auto choice = co_await check_for_update(state, running, std::move(target), timings);
  if (!choice) {
    log::info(update_log_target, "update check failed", {{"error", choice.error().message()}});
    co_return;
  }
  if (mode != UpdateMode::automatic || !choice->compatible) co_return;
  // Read again after the check, which may just have dropped a pending update that is no longer
  // newer. Without the comparison below, each pass would download the same version again.
  const auto pending = state->prefs().update_state.pending;
  if (pending && pending->version == choice->compatible->release.version) co_return;
  // Neither forced nor marked for relaunch. install_update makes its own check under the install
  // lock, so what it takes can differ from `choice`.
  auto installed = co_await install_update(state, running, false, false, timings);
  if (!installed) {
    log::info(update_log_target, "automatic update download failed", {{"error", installed.error().message()}});
  }
}

runtime::asio::awaitable<void> update_check_loop(std::shared_ptr<AppState> state, std::string running,
                                                 UpdateTimings timings) {
  // Every awaitable named first: the co_await rule of docs/architecture.md.
  auto first_wait = runtime::sleep_for(timings.first_wait);
  // A wait that does not run its course ends the loop before any pass.
  if (!co_await std::move(first_wait)) co_return;
  // Once the program quits, a pass could only race the install at quit over the pending file.
  while (!state->quitting.load()) {
    auto pass = update_check_pass(state, running, timings);
    co_await std::move(pass);
    auto wait = runtime::sleep_for(timings.interval);
    if (!co_await std::move(wait)) co_return;
  }
}

}  // namespace nimbrel::app::updates
