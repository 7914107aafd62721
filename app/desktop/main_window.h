#pragma once
// What the main window shows: the front end's entry page, in its fixture mode when
// NIMBREL_FIXTURE is exactly "1".
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::app::desktop {

// "index.html?fixture=1" for exactly "1"; "index.html" for anything else or no value.
std::string_view main_window_content(const std::optional<std::string>& fixture_env);

}  // namespace nimbrel::app::desktop
