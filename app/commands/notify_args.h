#pragma once
// Argument records of the notification commands: message notification levels, the
// conversation in view, and the push service and its permission steps.
#include <optional>
#include <string>

#include "app/commands/args.h"
#include "platform/json/record.h"

namespace nimbrel::app::commands::notify_args {

// notify_level_set. Any text decodes; the command takes "all", "mentions" or "none".
struct LevelArgs {
  std::string vault;
  std::string level;
  friend bool operator==(const LevelArgs&, const LevelArgs&) = default;
};
constexpr auto json_record(json::tag_t<LevelArgs>) {
  return json::record("LevelArgs", json::required("vault", &LevelArgs::vault).describe("The vault's id"),
                      json::required("level", &LevelArgs::level).describe("\"all\", \"mentions\" or \"none\"; any other text is refused"));
}

// notify_level_get.
using commands::VaultArgs;

// notify_focus. Every key may be absent and any array up to two elements decodes; no
// conversation counts as in view unless both are given.
struct FocusArgs {
  std::optional<std::string> vault{};
  std::optional<std::string> conversation{};
  friend bool operator==(const FocusArgs&, const FocusArgs&) = default;
};
constexpr auto json_record(json::tag_t<FocusArgs>) {
  return json::record("FocusArgs", json::optional("vault", &FocusArgs::vault).describe("The vault of the conversation in view; absent: none is in view"),
                      json::optional("conversation", &FocusArgs::conversation).describe("The conversation in view; absent: none is in view (both keys are needed)"));
}

// push_select.
struct PushSelectArgs {
  std::string choice;
  friend bool operator==(const PushSelectArgs&, const PushSelectArgs&) = default;
};
constexpr auto json_record(json::tag_t<PushSelectArgs>) {
  return json::record("PushSelectArgs", json::required("choice", &PushSelectArgs::choice).describe("The push service to use, as push_status lists them"));
}

// push_permission.
struct PushPermissionArgs {
  std::string action;
  friend bool operator==(const PushPermissionArgs&, const PushPermissionArgs&) = default;
};
constexpr auto json_record(json::tag_t<PushPermissionArgs>) {
  return json::record("PushPermissionArgs", json::required("action", &PushPermissionArgs::action).describe("The permission step to take, as push_status offers it"));
}

}  // namespace nimbrel::app::commands::notify_args
