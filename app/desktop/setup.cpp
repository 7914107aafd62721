/*
 * Brings the desktop program up in a fixed order: take the data folder, open the log in it, build
 * the state on the handle's executor, register that state, then run the steps that use it. A
 * refused folder or a state that cannot be built returns an error, while a later step that fails
 * is logged or passed over. Links reach the hook by two routes, those held by the deep-link
 * service and those on the command line, and the rules of the two keep a lone link from being
 * handled twice.
 */
#include "app/desktop/setup.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/state/app_state.h"
#include "app/desktop/desktop_services.h"
#include "app/settings/data_paths.h"
#include "app/desktop/run_events.h"
#include "app/desktop/single_instance.h"
#include "app/desktop/tray.h"
#include "app/state/keychain.h"
#include "app/shell/shell_event_sink.h"
#include "platform/log/file_descriptor.h"
#include "platform/log/log.h"
#include "platform/log/log_writer.h"
#include "platform/runtime/task.h"

namespace nimbrel::app::desktop {
namespace {

void default_start_at_login(AppState& state) {
  const ProcessEnvironment& environment = state.environment;
  // The pointers are borrowed from the state's environment for this call only; null stands for a
  // variable that is not set.
  if (!should_default_start_at_login(state.prefs().autostart_defaulted,
                                     environment.app_data ? environment.app_data->c_str() : nullptr,
                                     environment.no_autostart ? environment.no_autostart->c_str() : nullptr)) {
    return;
  }
  // The preference is written only after this succeeds, so a failure leaves the flag unset and the
  // next start tries again.
  auto turned_on = set_start_at_login(state, true);
  if (!turned_on) {
    log::warn(desktop_log_target, "start at login not set", {{"error", turned_on.error().message()}});
    return;
  }
  log::info(desktop_log_target, "start at login turned on (default)");
  // A poisoned lock or a failed write leaves it to the next start; neither is logged.
  (void)change_prefs(state, [](Prefs& prefs) { prefs.autostart_defaulted = true; });
}

void build_tray(const std::shared_ptr<DesktopHandle>& handle, const SetupToolkit& toolkit) {
  if (!toolkit.build_tray) return;
  auto tray = toolkit.build_tray();
  if (!tray) {
    log::warn(lib_log_target, "tray icon not shown", {{"error", tray.error()}});
    return;
  }
  // The handle must own the tray before the refresh and the loop below, since both are given only
  // the handle.
  handle->manage_tray(std::make_shared<TrayState>(std::move(*tray)));
  refresh_tray(*handle);
  runtime::spawn_task(handle->executor(), tray_refresh_loop(handle));
}

void take_deep_links(DesktopHandle& handle, const SharedState& state) {
  if (auto registered = handle.register_url_scheme("nimbrel"); !registered) {
    log::debug(lib_log_target, "deep link registration skipped", {{"error", registered.error()}});
  }
  // A failed registration does not end the function: links already held from this start are still
  // delivered.
  auto held = handle.current_deep_links();
  if (!held || !handle.hooks().handle_deep_link) return;
  for (auto& link : *held) handle.hooks().handle_deep_link(state, std::move(link));
}

}  // namespace

void open_log_file(const std::filesystem::path& data_folder) {
  const auto folder = data_folder / "logs";
  // Every failure goes to standard error rather than the log, because the log file is the very
  // thing that could not be opened.
  auto refuse = [&](const std::string& error) {
    print_error_line("nimbrel: no log file in " + data_folder.string() + ": " + error);
  };
  std::error_code made;
  // A folder that already exists is no error here, so later starts pass through.
  std::filesystem::create_directories(folder, made);
  if (made) return refuse(made.message());
  auto file = log::open_for_append(log::log_file_path(folder, 0));
  if (!file) return refuse(file.error().message());
  auto size = log::file_size(*file);
  if (!size) return refuse(size.error().message());
  log::install_log_file(folder, std::move(*file), *size);
}

bool should_default_start_at_login(bool defaulted, const char* app_data, const char* no_autostart) {
  // With defaulted false and app_data null, a no_autostart of null or "0" gives true and "1" gives
  // false. The null test must come first, as a string_view cannot be built from a null pointer.
  if (defaulted || app_data != nullptr) return false;
  return no_autostart == nullptr || std::string_view(no_autostart) != "1";
}

Result<void, ShellError> setup(const std::shared_ptr<DesktopHandle>& handle, SetupOptions options) {
  const auto data_folder = desktop_data_folder(options.startup.environment.app_data, options.shell_data_folder);
  // This comes before the log is opened, so a process that is refused the folder writes nothing
  // into it.
  if (options.lock_data_folder) {
    if (auto locked = options.lock_data_folder(data_folder); !locked) return fail(std::move(locked.error()));
  }
  open_log_file(data_folder);

  auto sink = std::make_shared<ShellEventSink>(handle);
  auto keychain = open_keychain(options.startup.environment);
  // The startup services are moved away here, which is why the keychain is opened from their
  // environment first; nothing below may read options.startup. The join blocks this thread, so the
  // executor has to be run by another one.
  auto built = runtime::spawn_task(handle->executor(),
                                   AppState::create(data_folder, std::move(keychain), std::move(sink),
                                                    /*headless=*/false, std::move(options.startup), handle))
                   .join_blocking();
  // Two results are nested: the outer one fails when the task itself did, the inner one carries
  // the error of the state's construction.
  if (!built) return fail(ShellError::internal("task: " + built.error().message()));
  if (!*built) return fail(std::move(built->error()));
  SharedState state = std::move(**built);
  handle->manage_state(state);

  // This works through state.desktop, so the state has to be built with the handle and the handle
  // must still be alive.
  default_start_at_login(*state);
  if (options.toolkit.register_notification_handler) options.toolkit.register_notification_handler();
  if (options.toolkit.start_jump_list) options.toolkit.start_jump_list();
  build_tray(handle, options.toolkit);
  take_deep_links(*handle, state);
  handle_arguments(*handle, state, options.arguments);

  if (starts_hidden(options.arguments)) {
    log::info(lib_log_target, "started hidden");
  } else {
    handle->show_main_window();
  }

  const auto& hooks = handle->hooks();
  // The task is spawned and not joined, so set-up returns without waiting for the copies to open.
  if (hooks.open_all_copies) runtime::spawn_task(handle->executor(), hooks.open_all_copies(state));
  if (hooks.spawn_update_checks) hooks.spawn_update_checks(state);
  return {};
}

}  // namespace nimbrel::app::desktop
