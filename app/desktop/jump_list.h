#pragma once
// The quick tasks (Calendar, Graph, Capture, Today's note, Helper) that start the program
// with a nimbrel:// link. On this desktop they are the actions of the application's entry.
#include <filesystem>

#include "app/shell/desktop_entry.h"

namespace nimbrel::app::desktop {

inline constexpr std::string_view shortcuts_log_target = "nimbrel_lib::shortcuts";

// Writes the application entry with its actions for `executable` into the folders the
// environment names, logging "jump list set" (debug) or "jump list not set" (warning,
// with the error). Runs on a thread of its own.
void publish_jump_list(const std::filesystem::path& executable, const DesktopEnv& env);

}  // namespace nimbrel::app::desktop
