/*
 * Picks the window's page by one comparison, which an absent value fails too.
 */
#include "app/desktop/main_window.h"

namespace nimbrel::app::desktop {

std::string_view main_window_content(const std::optional<std::string>& fixture_env) {
  if (fixture_env == "1") return "index.html?fixture=1";
  return "index.html";
}

}  // namespace nimbrel::app::desktop
