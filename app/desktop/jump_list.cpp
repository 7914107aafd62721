/*
 * Finds the desktop folders and installs the application entry there; a failure of either step
 * ends in one warning.
 */
#include "app/desktop/jump_list.h"

#include "platform/log/log.h"

namespace nimbrel::app::desktop {

void publish_jump_list(const std::filesystem::path& executable, const DesktopEnv& env) {
  auto dirs = resolve_desktop_dirs(env);
  // A failed lookup becomes the install result, so one check covers both.
  auto published = dirs ? install_desktop_entry(*dirs, executable) : Result<void, std::string>(fail(dirs.error()));
  if (!published) {
    log::warn(shortcuts_log_target, "jump list not set", {{"error", published.error()}});
    return;
  }
  log::debug(shortcuts_log_target, "jump list set");
}

}  // namespace nimbrel::app::desktop
