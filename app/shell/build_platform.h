#pragma once
// The platform this build runs on, as it is named in release data and update files, and the
// version a run without a desktop shell reports.
#include <string_view>

namespace nimbrel::app {

inline constexpr std::string_view build_platform_os = "linux";
inline constexpr std::string_view build_platform_arch = "x86_64";
// The key of this build among a release's downloadable targets.
inline constexpr std::string_view build_platform_target = "linux-x86_64";
inline constexpr std::string_view headless_version = "0.1.1";

}  // namespace nimbrel::app
