/*
 * Reads and changes background sync and start at login, starts quitting, and lists these handlers
 * in a command table. The handlers that change a setting apply it first and then gather the state
 * through one shared helper, so their answer shows the outcome and not the request. An error in
 * any step ends the command before the later ones run.
 */
#include "app/commands/background_commands.h"

#include "app/state/app_state.h"
#include "app/background/pause.h"
#include "app/background/sync_control_hooks.h"
#include "app/desktop/desktop_handle.h"
#include "app/desktop/quit.h"
#include "app/desktop/run_events.h"
#include "app/desktop/tray.h"
#include "app/desktop/tray_status.h"

namespace nimbrel::app::commands {
namespace {

// The background state of the state's open copies and the process's start at login.
BackgroundState background_state(AppState& state) {
  return desktop::background_state(state, background::sync_snapshots(state), desktop::read_start_at_login(state));
}

}  // namespace

asio::awaitable<Result<BackgroundState, ShellError>> background_get(SharedState state) {
  co_return background_state(*state);
}

asio::awaitable<Result<BackgroundState, ShellError>> background_pause(SharedState state,
                                                                      background_args::PauseArgs args) {
  // An absent minutes passes, because an empty optional does not compare equal to 0.
  if (args.minutes == 0u) co_return fail(ShellError::bad_request("minutes must be at least 1"));
  // Minutes count only for a pause: paused false with minutes 30 simply resumes.
  auto changed = args.paused ? background::pause_sync(state, args.minutes) : background::resume_sync(state);
  if (!changed) co_return fail(std::move(changed.error()));
  // The handle is held weakly, so without a desktop shell the lock gives null and the tray step is
  // skipped.
  if (const auto handle = state->desktop.lock()) desktop::refresh_tray(*handle);
  co_return background_state(*state);
}

asio::awaitable<Result<BackgroundState, ShellError>> background_autostart(SharedState state,
                                                                          background_args::AutostartArgs args) {
  if (auto set = desktop::set_start_at_login(*state, args.enabled); !set) co_return fail(std::move(set.error()));
  // Recorded only after the setting took effect, so a refused change leaves the preferences
  // without the mark.
  auto recorded = co_await change_prefs_on_pool(state, [](Prefs& prefs) { prefs.autostart_defaulted = true; });
  if (!recorded) co_return fail(std::move(recorded.error()));
  co_return background_state(*state);
}

asio::awaitable<Result<Empty, ShellError>> app_quit(SharedState state) {
  if (state->headless) co_return fail(ShellError::unavailable("nothing to quit in a headless run"));
  // Quitting needs a live handle; when the lock gives null, nothing is started and the answer is
  // still {}.
  if (auto handle = state->desktop.lock()) desktop::quit_app(std::move(handle), state);
  co_return Empty{};
}

namespace {
constexpr CommandRow background_rows[] = {
    command<&background_get>("background_get"),
    command<&background_pause>("background_pause"),
    command<&background_autostart>("background_autostart"),
    command<&app_quit>("app_quit"),
};
}  // namespace

CommandRows background_command_rows() noexcept { return background_rows; }

}  // namespace nimbrel::app::commands
