/*
 * Pairs the app_info answer with its JSON description. The handler in app_commands.cpp fills the
 * record, taking the version and scheme error from the desktop when there is one and using the
 * headless version otherwise.
 */
#pragma once
// Answer records of the application's own commands: its information (the front end's
// preferences are app/settings/prefs_records.h's Preferences).
#include <optional>
#include <string>

#include "platform/json/record.h"

namespace nimbrel::app::commands {

// app_info.
struct AppInfo {
  std::string build_hash;
  bool fixture = false;
  std::string platform;
  std::string version;
  // Stays empty without a desktop, so an absent key alone does not prove that the links were
  // registered.
  std::optional<std::string> scheme_error;
};
constexpr auto json_record(json::tag_t<AppInfo>) {
  return json::record(
      "AppInfo",
      json::required("buildHash", &AppInfo::build_hash)
          .describe("The SHA-256 of the running program in lower-case hex, or \"unknown\" when it cannot be read"),
      json::required("fixture", &AppInfo::fixture).describe("Whether the answers are a demonstration's: always false"),
      json::required("platform", &AppInfo::platform).describe("The operating system the program was built for"),
      json::required("version", &AppInfo::version).describe("The program's version"),
      json::optional("schemeError", &AppInfo::scheme_error)
          .describe("Why the nimbrel:// links could not be registered; absent when they were, and in a headless run"));
}

}  // namespace nimbrel::app::commands
