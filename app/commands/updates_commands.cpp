/*
 * Answers the update commands by joining the update area's functions with what the running process
 * knows: its version, its build target and its desktop shell. The status, the settings write and
 * the step back run as jobs through on_pool, while the check and the install are awaited directly.
 * Errors come back as ShellError, and the shell is told to quit or restart only once the work
 * before it has succeeded.
 */
#include "app/commands/updates_commands.h"

#include "app/state/app_state.h"
#include "app/shell/build_platform.h"
#include "app/desktop/desktop_handle.h"
#include "app/state/keychain.h"
#include "app/updates/go_back.h"
#include "app/updates/install_kind.h"
#include "app/updates/update_check.h"
#include "app/updates/update_install.h"
#include "app/updates/update_status.h"

namespace nimbrel::app::commands {
namespace {

// Settings writes and file copies are blocking work. The job holds the state by reference:
// the awaiting frame keeps it alive.
template <class V, class F>
asio::awaitable<Result<V, ShellError>> on_pool(const std::shared_ptr<AppState>& state, F job) {
  // Two results are nested here. The outer one fails when the pool delivers no result and becomes
  // a task error; the inner one is the job's own answer, whose ShellError passes through
  // unchanged.
  auto done = co_await state->blocking->run(std::move(job));
  if (!done) co_return fail(task_error(done.error().message()));
  co_return std::move(*done);
}

updates::UpdateStatus status_of(AppState& state) {
  return updates::update_status(state, current_version(state), updates::install_kind(state.environment));
}

// The area's empty object answer as the empty record.
Result<Empty, ShellError> emptied(Result<nlohmann::json, ShellError> done) {
  if (!done) return fail(std::move(done.error()));
  return Empty{};
}

}  // namespace

std::string current_version(const AppState& state) {
  const auto desktop = state.desktop.lock();
  return desktop ? desktop->version() : std::string(headless_version);
}

asio::awaitable<Result<updates::UpdateStatus, ShellError>> updates_status(std::shared_ptr<AppState> state) {
  auto job = [&shared = *state]() -> Result<updates::UpdateStatus, ShellError> { return status_of(shared); };
  co_return co_await on_pool<updates::UpdateStatus>(state, std::move(job));
}

asio::awaitable<Result<updates::UpdateStatus, ShellError>> updates_check(std::shared_ptr<AppState> state) {
  std::string target(build_platform_target);
  auto checked = co_await updates::check_for_update(state, current_version(*state), std::move(target));
  if (!checked) co_return fail(std::move(checked.error()));
  // The check's own value is dropped. The answer is a status built after it, so both commands
  // return the same shape.
  co_return co_await updates_status(std::move(state));
}

asio::awaitable<Result<Empty, ShellError>> updates_set(std::shared_ptr<AppState> state, updates_args::SetArgs args) {
  auto job = [&shared = *state, args]() -> Result<Empty, ShellError> {
    auto changed = change_prefs(shared, [&](Prefs& prefs) {
      prefs.updates = {args.mode, args.channel};
      // The offers go in the same change as the mode, so "off" is not stored beside an offer it
      // should have cleared. The other modes leave them alone.
      if (args.mode == UpdateMode::off) {
        prefs.update_state.compatible.reset();
        prefs.update_state.held_back.reset();
        prefs.update_state.held_back_by.clear();
      }
    });
    if (!changed) return fail(std::move(changed.error()));
    return Empty{};
  };
  co_return co_await on_pool<Empty>(state, std::move(job));
}

asio::awaitable<Result<Empty, ShellError>> updates_install(std::shared_ptr<AppState> state,
                                                           updates_args::InstallArgs args) {
  auto installed = co_await updates::install_update(state, current_version(*state), args.force, args.now);
  if (!installed) co_return fail(std::move(installed.error()));
  // Without a shell the install still counts as done; there is just nothing to quit.
  if (args.now) {
    if (const auto desktop = state->desktop.lock()) desktop->quit();
  }
  co_return Empty{};
}

asio::awaitable<Result<Empty, ShellError>> updates_back(std::shared_ptr<AppState> state) {
  auto job = [&shared = *state] { return emptied(updates::go_back_update(shared)); };
  auto back = co_await on_pool<Empty>(state, std::move(job));
  // A failed step back returns before the restart, so the running application stays up.
  if (!back) co_return back;
  if (const auto desktop = state->desktop.lock()) desktop->restart();
  co_return back;
}

namespace {
constexpr CommandRow rows[] = {
    command<&updates_status>("updates_status"),   command<&updates_check>("updates_check"),
    command<&updates_set>("updates_set"),         command<&updates_install>("updates_install"),
    command<&updates_back>("updates_back"),
};
}  // namespace

CommandRows updates_command_rows() noexcept { return rows; }

}  // namespace nimbrel::app::commands
