#include "app/desktop/main_window.h"

namespace nimbrel::app::desktop {

std::string_view main_window_content(const char* fixture_env) {
  if (fixture_env != nullptr && std::string_view(fixture_env) == "1") return "index.html?fixture=1";
  return "index.html";
}

}  // namespace nimbrel::app::desktop
