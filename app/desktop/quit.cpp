/*
 * Carries a quit from the first request to the final exit or restart. quit_app asks the page,
 * start_quit sets the quitting mark and does the visible part, and quit_task awaits the hooks on
 * the executor. The handle travels as a shared pointer, which keeps it alive through the
 * coroutine.
 */
#include "app/desktop/quit.h"

#include "app/state/app_state.h"
#include "app/desktop/tray.h"
#include "platform/log/log.h"
#include "platform/runtime/task.h"

namespace nimbrel::app::desktop {

namespace {

void start_quit(std::shared_ptr<DesktopHandle> handle, SharedState state) {
  // Two requests can both pass the check in quit_app while the page is still settling; the
  // exchange lets one through.
  if (state->quitting.exchange(true)) return;
  log::info(desktop_log_target, "quit: finishing the sync cycles in progress");
  refresh_tray(*handle);
  handle->hide_main_window();
  // Fetched before the call below, which moves the handle away.
  const auto executor = handle->executor();
  runtime::spawn_detached(executor, quit_task(std::move(handle), std::move(state)));
}

}  // namespace

void quit_app(std::shared_ptr<DesktopHandle> handle, SharedState state) {
  if (!handle || !state) return;
  // Only reads the mark, so a quit that the page refused can be asked for again.
  if (state->quitting.load()) return;
  // The window's last typed words are saved before it goes; a page that kept the quit (a
  // save failed and it asks the person) starts it again once answered.
  DesktopHandle& asked = *handle;
  asked.settle_main_window([handle = std::move(handle), state = std::move(state)](bool may_quit) mutable {
    if (may_quit) start_quit(std::move(handle), std::move(state));
  });
}

void on_end_request(const std::shared_ptr<DesktopHandle>& handle) {
  if (!handle) return;
  if (SharedState state = handle->state()) {
    quit_app(handle, std::move(state));
  } else {
    handle->exit(0);
  }
}

runtime::asio::awaitable<void> quit_task(std::shared_ptr<DesktopHandle> handle, SharedState state) {
  const DesktopHooks& hooks = handle->hooks();
  if (hooks.finish_sync_cycles) {
    auto finishing = hooks.finish_sync_cycles(state);
    if (!co_await std::move(finishing)) {
      log::warn(background_log_target, "quit: a sync cycle did not finish in time");
    }
  }
  // Stays false without an install hook, which leads to a plain exit.
  bool relaunch = false;
  if (hooks.install_pending_update) {
    auto installing = hooks.install_pending_update(state);
    relaunch = co_await std::move(installing);
  }
  if (relaunch) {
    handle->restart();
  } else {
    handle->exit(0);
  }
}

}  // namespace nimbrel::app::desktop
