#pragma once
// How this copy was installed, and so whether it may replace itself. The packaging step
// records the bundle type in the build (NIMBREL_BUNDLE_TYPE):
// - "apt": a deb or rpm package, updated by the system's package manager;
// - "updater": an AppImage, recognised by APPIMAGE naming a regular file (the AppImage
//   runtime sets it to the path of the running image);
// - "manual": anything else, which cannot replace itself.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/process_environment.h"

namespace nimbrel::app::updates {

inline constexpr std::string_view update_log_target = "nimbrel_lib::updates";

std::string install_kind(const ProcessEnvironment& environment);

// What the user is told to do instead, for the kinds that the application does not update
// itself ("msi", "apt", "store" and "manual"); none for the others.
std::optional<std::string_view> install_instruction(std::string_view kind);

// The running AppImage: APPIMAGE when it names a regular file.
std::optional<std::filesystem::path> appimage_path(const ProcessEnvironment& environment);

}  // namespace nimbrel::app::updates
