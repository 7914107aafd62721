#include "src/program_services.h"

#include <memory>
#include <utility>

#include "app/background/copy_tasks.h"
#include "app/background/pause.h"
#include "app/chat/chat_db.h"
#include "app/background/sync_control_hooks.h"
#include "app/desktop/desktop_handle.h"
#include "app/state/endpoint_registry.h"
#include "app/freebusy/free_busy.h"
#include "app/intake/intake.h"
#include "app/messages/group_changes.h"
#include "app/messages/message_notifications.h"
#include "app/profiles/account_list_migration.h"
#include "app/profiles/account_list_sync.h"
#include "app/servers/token_renewal.h"
#include "app/tunnel/tunnel_start.h"
#include "app/updates/pending_install.h"
#include "app/updates/update_loop.h"
#include "app/vaults/open_copy.h"
#include "platform/runtime/task.h"

namespace nimbrel::program {
namespace {

// The update hooks of the desktop run: the check task, and the pending update at quit.
void add_update_hooks(app::desktop::DesktopHooks& hooks) {
  hooks.spawn_update_checks = [](app::SharedState state) {
    const auto handle = app::app_handle();
    if (!handle || !state) return;
    auto loop = app::updates::update_check_loop(std::move(state), handle->version());
    runtime::spawn_detached(handle->executor(), std::move(loop));
  };
  hooks.install_pending_update = [](app::SharedState state) -> runtime::asio::awaitable<bool> {
    const auto handle = app::app_handle();
    if (!handle || !state) co_return false;
    auto install = [&shared = *state, version = handle->version()] {
      return app::updates::install_pending_update(shared, version);
    };
    auto installed = co_await state->blocking->run(std::move(install));
    co_return installed && *installed;
  };
}

}  // namespace

ProgramServices program_services() {
  ProgramServices services;

  // The copies' tasks.
  app::CopyTaskServices copy_tasks;
  copy_tasks.publish_free_busy = app::freebusy::make_free_busy_publisher();
  // Messaging: the notification of a new message and the background group change.
  copy_tasks.background.notify_new_message = &app::messages::notify_new_message;
  copy_tasks.background.run_background_group_change = &app::messages::run_background_group_change;

  app::StartupServices& startup = services.startup;
  startup.copy_sync = std::make_shared<const app::CopySyncHooks>(app::program_copy_sync_hooks(std::move(copy_tasks)));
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
  desktop.open_all_copies = &app::open_all_copies;
  desktop.rescan_open_copies = &app::rescan_open_copies;
  app::background::add_sync_control_hooks(desktop);
  add_update_hooks(desktop);
  app::intake::add_intake_hooks(desktop);
  // close_all_signin_sessions is the desktop run's own (desktop_run.cpp).
  return services;
}

}  // namespace nimbrel::program
