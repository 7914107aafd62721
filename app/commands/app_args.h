#pragma once
// Argument records of the application's own commands: settings, opening with the system,
// notifications.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/settings/prefs_records.h"
#include "libs/contracts/given_value.h"
#include "platform/json/record.h"

namespace nimbrel::app::commands::app_args {

// prefs_put: the keys to merge, as given. Any JSON value decodes; the handler refuses what is
// not an object and merges each key by its own rule (Preferences names them).
struct PrefsArgs {
  nlohmann::json prefs;
};
constexpr auto json_record(json::tag_t<PrefsArgs>) {
  return json::record("PrefsArgs", json::required("prefs", &PrefsArgs::prefs, contracts::value_shaped_as<Preferences>).describe("The preference keys to change, as an object merged into the stored ones"));
}

// open_external: a URL or a path.
struct OpenArgs {
  std::string target;
};
constexpr auto json_record(json::tag_t<OpenArgs>) {
  return json::record("OpenArgs", json::required("target", &OpenArgs::target).describe("The URL or path to open with the system's application"));
}

// notify: `open` is checked by the handler, not here.
struct NotifyArgs {
  std::string title;
  std::string body;
  std::optional<std::string> open;
};
constexpr auto json_record(json::tag_t<NotifyArgs>) {
  return json::record("NotifyArgs", json::required("title", &NotifyArgs::title).describe("The notification's title"),
                      json::required("body", &NotifyArgs::body).describe("The notification's text"), json::optional("open", &NotifyArgs::open).describe("A nimbrel:// link opened when the notification is clicked; absent: none"));
}

}  // namespace nimbrel::app::commands::app_args
