/*
 * Pairs each argument struct with the JSON keys it is read from, so that the background handlers
 * receive typed values.
 */
#pragma once
// The argument records of the background-running commands.
#include <cstdint>
#include <optional>

#include "platform/json/record.h"

namespace nimbrel::app::commands::background_args {

struct PauseArgs {
  // The initialiser serves records built in code; in JSON the key is required, so leaving it out
  // does not mean false.
  bool paused = false;
  std::optional<std::uint32_t> minutes;  // none: until resumed; the command refuses 0

  // Memberwise: a record without minutes differs from one with 0, since an empty optional equals
  // no number.
  friend bool operator==(const PauseArgs&, const PauseArgs&) = default;
};
constexpr auto json_record(json::tag_t<PauseArgs>) {
  return json::record("PauseArgs", json::required("paused", &PauseArgs::paused).describe("true pauses background syncing, false resumes it"),
                      json::optional("minutes", &PauseArgs::minutes).describe("How long the pause lasts (at least 1); absent: until resumed"));
}

struct AutostartArgs {
  bool enabled = false;  // start at login

  friend bool operator==(const AutostartArgs&, const AutostartArgs&) = default;
};
constexpr auto json_record(json::tag_t<AutostartArgs>) {
  return json::record("AutostartArgs", json::required("enabled", &AutostartArgs::enabled).describe("Whether the application starts at login"));
}

}  // namespace nimbrel::app::commands::background_args
