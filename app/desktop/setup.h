#pragma once
// The desktop run's one-time set-up, on the shell's main thread once its loop has started:
// the application handle, the data folder and its log file, the application state, start
// at login, notification taps, the quick tasks, the tray, links and files from the command
// line, the main window, and the tasks that open the vault copies and check for updates.
// Only a state that cannot be built stops it; every other step that fails is logged and
// left out.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/desktop_handle.h"
#include "app/errors/shell_error.h"
#include "app/startup/state_construction.h"
#include "platform/base/result.h"

namespace nimbrel::app::desktop {

inline constexpr std::string_view lib_log_target = "nimbrel_lib";

// The steps that need the toolkit; an empty one is skipped.
struct SetupToolkit {
  // Registers the notification tap handler.
  std::function<void()> register_notification_handler;
  // Starts the thread that publishes the quick tasks; not waited for.
  std::function<void()> start_jump_list;
  // Builds the tray icon with its menu; the error text when it cannot.
  std::function<Result<std::shared_ptr<TrayControl>, std::string>()> build_tray;
};

struct SetupOptions {
  // The command line after the program's own name.
  std::vector<std::string> arguments;
  // The per-user data folder the shell names for the application; none when it cannot.
  std::optional<std::filesystem::path> shell_data_folder;
  // Takes the data folder for this process before anything is built in it; its error
  // stops the set-up like the state's. Empty: nothing is taken.
  std::function<Result<void, ShellError>(const std::filesystem::path&)> lock_data_folder;
  // What building the state needs; `blocking` is required.
  StartupServices startup;
  SetupToolkit toolkit;
};

// Opens logs/nimbrel.log under the data folder for appending and installs it; on failure
// writes "nimbrel: no log file in {data folder}: {error}" to standard error.
void open_log_file(const std::filesystem::path& data_folder);

// Whether this start turns start at login on by default: not when it was done before
// (`autostartDefaulted`), when NIMBREL_APP_DATA is set at all, or NIMBREL_NO_AUTOSTART is "1".
bool should_default_start_at_login(bool defaulted, const char* app_data, const char* no_autostart);

// The set-up sequence. Blocks the calling thread while the state is built on the handle's
// runtime; answers that construction's error unchanged.
Result<void, ShellError> setup(const std::shared_ptr<DesktopHandle>& handle, SetupOptions options);

}  // namespace nimbrel::app::desktop
