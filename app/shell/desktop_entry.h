#pragma once
// The desktop files that tie the program into a Linux desktop: the application
// entry (the nimbrel: link handler and its quick tasks) and the autostart entry
// that starts it hidden at log-in.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace nimbrel::app {

struct JumpTask {
  std::string_view id;     // also the link's path: "nimbrel://{id}"
  std::string_view title;
};

inline constexpr std::array<JumpTask, 5> jump_tasks = {{
    {"calendar", "Calendar"},
    {"graph", "Graph"},
    {"capture", "Capture"},
    {"today", "Today's note"},
    {"chat", "Helper"},
}};

// "nimbrel://" followed by the task's id.
std::string jump_task_argument(const JumpTask& task);

inline constexpr std::string_view desktop_entry_file_name = "app.nimbrel.Nimbrel.desktop";
inline constexpr std::string_view autostart_file_name = "nimbrel.desktop";

// One argument as the Exec key wants it: quoted when it holds a reserved
// character, '%' doubled.
std::string quote_exec_argument(std::string_view argument);
// The Exec value for these arguments, escaped as a string value of the file.
// Field codes (such as "%u") pass through when given in `field_codes`.
std::string exec_value(const std::vector<std::string>& arguments, std::string_view field_codes = {});

// The application entry: handles "nimbrel" links and offers the quick tasks as actions.
std::string desktop_entry_text(const std::filesystem::path& executable);
// The autostart entry: the program with "--hidden".
std::string autostart_entry_text(const std::filesystem::path& executable);

struct DesktopDirs {
  std::filesystem::path applications;  // $XDG_DATA_HOME/applications
  std::filesystem::path autostart;     // $XDG_CONFIG_HOME/autostart
};

struct DesktopEnv {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> home;
};

// Relative XDG values are ignored as the base-directory rules say; HOME gives the
// defaults. The error text names what is missing.
Result<DesktopDirs, std::string> resolve_desktop_dirs(const DesktopEnv& env);

// Each writes or removes one file; removing a missing file succeeds. The error is
// a text for people (the failing path and the system's reason).
Result<void, std::string> install_desktop_entry(const DesktopDirs& dirs, const std::filesystem::path& executable);
Result<void, std::string> remove_desktop_entry(const DesktopDirs& dirs);
Result<void, std::string> install_autostart_entry(const DesktopDirs& dirs, const std::filesystem::path& executable);
Result<void, std::string> remove_autostart_entry(const DesktopDirs& dirs);
bool autostart_entry_installed(const DesktopDirs& dirs);

}  // namespace nimbrel::app
