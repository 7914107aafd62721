#pragma once
// The background commands: the background state, pausing all background sync, start at
// login, and quitting. The first three answer the background state (desktop/tray_status.h).
#include "app/commands/args.h"
#include "app/commands/background_args.h"
#include "app/commands/command_row.h"
#include "app/desktop/tray_status.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

using desktop::BackgroundState;

asio::awaitable<Result<BackgroundState, ShellError>> background_get(SharedState state);
// minutes 0 is bad_request "minutes must be at least 1", whatever `paused` says.
asio::awaitable<Result<BackgroundState, ShellError>> background_pause(SharedState state,
                                                                      background_args::PauseArgs args);
// Turns start at login on or off, then records in prefs.json that the choice is the user's.
asio::awaitable<Result<BackgroundState, ShellError>> background_autostart(SharedState state,
                                                                          background_args::AutostartArgs args);
// Starts the quit flow and answers {} at once; a headless run has nothing to quit.
asio::awaitable<Result<Empty, ShellError>> app_quit(SharedState state);

CommandRows background_command_rows() noexcept;

}  // namespace nimbrel::app::commands
