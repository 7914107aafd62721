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
  return json::record("SetArgs", json::required("mode", &SetArgs::mode),
                      json::required("channel", &SetArgs::channel));
}

// updates_install: [force, now] in the array form; both false when absent.
struct InstallArgs {
  bool force = false;
  bool now = false;  // relaunch once installed
};
constexpr auto json_record(json::tag_t<InstallArgs>) {
  return json::record("InstallArgs", json::defaulted("force", &InstallArgs::force),
                      json::defaulted("now", &InstallArgs::now));
}

}  // namespace nimbrel::app::commands::updates_args
