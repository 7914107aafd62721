/*
 * Tells how this copy may be updated, from the bundle type built in and from APPIMAGE, and gives
 * the user's instruction for the kinds that do not update themselves.
 */
#include "app/updates/install_kind.h"

#ifndef NIMBREL_BUNDLE_TYPE
#define NIMBREL_BUNDLE_TYPE ""
#endif

namespace nimbrel::app::updates {

std::string install_kind(const ProcessEnvironment& environment) {
  constexpr std::string_view bundle = NIMBREL_BUNDLE_TYPE;
  // The bundle type is asked first, so a deb or rpm build answers "apt" even when APPIMAGE names a
  // file.
  if (bundle == "deb" || bundle == "rpm") return "apt";
  if (appimage_path(environment)) return "updater";
  return "manual";
}

std::optional<std::string_view> install_instruction(std::string_view kind) {
  if (kind == "msi") return "This copy was installed by your administrator (msi); ask them to roll out the new version.";
  if (kind == "apt") return "sudo apt update && sudo apt upgrade nimbrel";
  if (kind == "store") return "Update Nimbrel from your app store, or install the new APK.";
  if (kind == "manual") return "This copy cannot update itself; install the new version the way you installed this one.";
  return std::nullopt;
}

std::optional<std::filesystem::path> appimage_path(const ProcessEnvironment& environment) {
  const auto& value = environment.appimage;
  if (!value || value->empty()) return std::nullopt;
  std::error_code error;
  // With the error code a missing or unreadable path counts as no image instead of throwing.
  if (!std::filesystem::is_regular_file(*value, error)) return std::nullopt;
  return std::filesystem::path(*value);
}

}  // namespace nimbrel::app::updates
