#pragma once
// Quitting for real: the tray shows it at once, the main window goes, and a task lets the
// running sync cycles finish, installs an update that is ready and ends the process.
#include <memory>
#include <string_view>

#include "app/desktop/desktop_handle.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::desktop {

// Once the main window's page has saved what was typed (settle_main_window), sets the
// state's quitting mark; only the call that set it goes on: a log line, a tray refresh, the
// main window hidden, and quit_task started on the handle's executor. Returns at once.
void quit_app(std::shared_ptr<DesktopHandle> handle, SharedState state);

// The system asks the program to end: SIGTERM (logging out) or SIGINT (Ctrl+C in a
// terminal), handed over by the main loop. With a registered state that is the quit flow,
// so a sync cycle in progress finishes and a further request changes nothing; before the
// set-up has registered one nothing needs finishing, and the shell exits with 0.
void on_end_request(const std::shared_ptr<DesktopHandle>& handle);

// Waits for the sync cycles in progress (the hook's limit), installs a ready update, then
// restarts when the update asks for it and exits with 0 otherwise.
runtime::asio::awaitable<void> quit_task(std::shared_ptr<DesktopHandle> handle, SharedState state);

}  // namespace nimbrel::app::desktop
