#pragma once
// Argument records of the update commands.
#include "app/settings/update_state.h"
#include "platform/json/record.h"

namespace nimbrel::app::commands::updates_args {

// updates_set: both fields required, each a name or a one-key object {"name": null}.
struct SetArgs {
  UpdateMode mode = UpdateMode::ask;
  Channel channel = Channel::stable;
};
constexpr auto json_record(json::tag_t<SetArgs>) {
  return json::record("SetArgs", json::required("mode", &SetArgs::mode).describe("How updates are handled"),
                      json::required("channel", &SetArgs::channel).describe("Which releases are offered"));
}

// updates_install: [force, now] in the array form; both false when absent.
struct InstallArgs {
  bool force = false;
  bool now = false;  // relaunch once installed
};
constexpr auto json_record(json::tag_t<InstallArgs>) {
  return json::record("InstallArgs", json::defaulted("force", &InstallArgs::force).describe("Install the newest release even when a server holds it back (that server then stops syncing until it is updated); absent: false"),
                      json::defaulted("now", &InstallArgs::now).describe("Quit once installed, so that the new version starts; absent: false"));
}

}  // namespace nimbrel::app::commands::updates_args
