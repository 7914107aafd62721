#pragma once
// Answer records of the application's own commands: its information and the front end's
// preferences.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/json/record.h"

namespace nimbrel::app::commands {

// app_info.
struct AppInfo {
  std::string build_hash;
  bool fixture = false;
  std::string platform;
  std::string version;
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

// prefs_get and prefs_put: the appearance settings and every key the front end stored.
struct Preferences {
  bool onboarded = false;
  std::string theme;
  std::uint32_t font_size = 0;
  std::string layout;
  std::string language;
  std::map<std::string, nlohmann::json> kept;  // keys that name no settings field
};
constexpr auto json_record(json::tag_t<Preferences>) {
  return json::record(
             "Preferences",
             json::defaulted("onboarded", &Preferences::onboarded).describe("Whether the first-run guide was finished"),
             json::defaulted("theme", &Preferences::theme).describe("The colour theme's name (\"dark\" at first)"),
             json::defaulted("fontSize", &Preferences::font_size).describe("The editor's font size in pixels (16 at first)"),
             json::defaulted("layout", &Preferences::layout).describe("The window's layout (\"three-pane\" at first)"),
             json::defaulted("language", &Preferences::language).describe("The language of the interface (\"en\" at first)"))
      .keep_unknown(&Preferences::kept);
}

}  // namespace nimbrel::app::commands
