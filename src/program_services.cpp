/*
 * Wires the program's subsystems together by filling one ProgramServices record with function
 * pointers and small lambdas. Hooks for the copies' tasks are built first, then enclosed in the
 * sync hooks, which the startup record holds as a shared const object. The headless entries and
 * the desktop hooks are filled after that, partly with the same functions. Filling a slot starts
 * no update check or install: the two local coroutine helpers act only when the desktop run calls
 * their hooks, and both do nothing without a live desktop handle.
 */
#include "src/program_services.h"

#include <memory>
#include <utility>

#include "app/background/copy_tasks.h"
#include "app/background/pause.h"
#include "app/background/sync_control_hooks.h"
#include "app/chat/chat_db.h"
#include "app/desktop/desktop_handle.h"
#include "app/freebusy/free_busy.h"
#include "app/intake/intake.h"
#include "app/guards/deletion_guard.h"
#include "app/messages/group_changes.h"
#include "app/messages/message_notifications.h"
#include "app/profiles/account_list_migration.h"
#include "app/profiles/account_list_sync.h"
#include "app/servers/token_renewal.h"
#include "app/signin/signin_registry.h"
#include "app/tunnel/tunnel_start.h"
#include "app/updates/pending_install.h"
#include "app/updates/update_loop.h"
#include "app/state/endpoint_registry.h"
#include "app/sync/copy_sync.h"
#include "app/vaults/open_copy.h"
#include "platform/runtime/task.h"
#include "platform/runtime/task_clock.h"

namespace nimbrel::program {
namespace {

// The desktop run's update steps: the check task, and the pending update at quit.
void spawn_update_checks(app::SharedState state) {
  // A null state and a desktop that is already gone both end up as a null handle, so one test
  // covers both and no loop is started.
  const auto handle = state ? state->desktop.lock() : nullptr;
  if (!handle) return;
  // The state moves into the loop here, but the handle is a pointer of its own, so its executor
  // can still be asked for on the next line.
  auto loop = app::updates::update_check_loop(std::move(state), handle->version());
  runtime::spawn_detached(handle->executor(), std::move(loop));
}

// Answers true only when the install ran and itself reported true; with no desktop handle it
// answers false without using the pool.
runtime::asio::awaitable<bool> install_pending_update(app::SharedState state) {
  const auto handle = state ? state->desktop.lock() : nullptr;
  if (!handle) co_return false;
  // The closure refers to the state instead of owning it. That holds because `state` is a by-value
  // parameter kept in this coroutine's frame, which stays alive while the co_await below is
  // suspended.
  auto install = [&shared = *state, version = handle->version()] {
    return app::updates::install_pending_update(shared, version);
  };
  // The install goes to the blocking pool, so the thread awaiting it is not held by the work
  // unless the pool is built to run on that runtime.
  auto installed = co_await state->blocking->run(std::move(install));
  // Two questions in one: whether the pool delivered a result, and what that result was. A failed
  // run therefore reads as false, like an install that did nothing.
  co_return installed && *installed;
}

}  // namespace

ProgramServices program_services(std::shared_ptr<runtime::BlockingPool> blocking, app::ProcessEnvironment environment) {
  ProgramServices services;

  // The copies' tasks.
  app::CopyTaskServices copy_tasks;
  // Messaging: the notification of a new message and the background group change.
  copy_tasks.background.notify_new_message = &app::messages::notify_new_message;
  copy_tasks.background.run_background_group_change = &app::messages::run_background_group_change;
  copy_tasks.guard = app::program_guard_services(app::freebusy::make_free_busy_publisher());

  app::CopySyncHooks copy_sync = app::engine_sync_hooks();
  // Copied before the next statement moves copy_tasks away; in the other order this would read a
  // moved-from record. The sync hooks and the deletion guard thus get the same publisher.
  copy_sync.publish_free_busy = copy_tasks.guard.publish_free_busy;
  // The closure owns the task record, so the hook stays usable after this function returns and can
  // start tasks for many copies from the one record.
  copy_sync.spawn_sync_tasks = [copy_tasks = std::move(copy_tasks)](const runtime::asio::any_io_executor& executor,
                                                                    app::SharedState state,
                                                                    std::shared_ptr<app::OpenCopy> copy) {
    app::spawn_sync_tasks(copy_tasks, executor, std::move(state), std::move(copy));
  };

  app::StartupServices& startup = services.startup;
  startup.blocking = std::move(blocking);
  startup.environment = std::move(environment);
  // Both fields set above must be in place by now, since the hooks are const from here on.
  startup.copy_sync = std::make_shared<const app::CopySyncHooks>(std::move(copy_sync));
  startup.device_renewal = app::device_login_renewal_source();
  startup.restore_sync_pause = &app::background::restore_sync_pause;
  startup.migrate_accounts_to_profiles = &app::migrate_accounts_to_profiles;
  startup.sync_account_lists = &app::sync_account_lists;
  startup.register_device_provider = &app::register_device_provider;
  startup.open_chat_db = &app::open_chat_db;
  startup.start_app_tunnel = &app::start_app_tunnel;
  startup.stop_app_tunnel = &app::stop_app_tunnel;

  services.open_all_copies = &app::open_all_copies;
  services.close_all_copies = &app::close_all_copies;
  services.stop_app_tunnels = &app::stop_all_app_tunnels;

  app::desktop::DesktopHooks& desktop = services.desktop;
  app::intake::IntakeHooks intake = app::intake::intake_hooks();
  desktop.handle_deep_link = std::move(intake.handle_deep_link);
  desktop.copy_to_intake = std::move(intake.copy_to_intake);
  desktop.close_all_signin_sessions = &app::signin::close_all_signin_sessions;
  // The same function as the headless entry above, so both runs open copies in the same way.
  desktop.open_all_copies = &app::open_all_copies;
  desktop.rescan_open_copies = &app::rescan_open_copies;
  // Sync control: the tray's status line, pause and wake-ups, and the wait at quit.
  desktop.sync_snapshots = [](app::SharedState state) { return app::background::sync_snapshots(*state); };
  desktop.pause_sync = [](app::SharedState state, std::optional<std::uint32_t> minutes) {
    return app::background::pause_sync(state, minutes);
  };
  desktop.resume_sync = [](app::SharedState state) { return app::background::resume_sync(state); };
  desktop.wake_copies = [](app::SharedState state) { app::background::wake_copies(*state); };
  // The clock is bound here, so the caller of the hook passes the state alone.
  desktop.finish_sync_cycles = [](app::SharedState state) {
    return app::background::finish_sync_cycles(std::move(state), runtime::steady_task_clock());
  };
  desktop.spawn_update_checks = &spawn_update_checks;
  desktop.install_pending_update = &install_pending_update;
  return services;
}

}  // namespace nimbrel::program
