#pragma once
// Argument records of the commands that store spaces and pins. Both carry JSON values
// unchanged; the commands read them.
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/record.h"

namespace nimbrel::app::commands::spaces_args {

// spaces_put.
struct SpacesArgs {
  std::vector<nlohmann::json> spaces;
  friend bool operator==(const SpacesArgs&, const SpacesArgs&) = default;
};
constexpr auto json_record(json::tag_t<SpacesArgs>) {
  return json::record("SpacesArgs", json::required("spaces", &SpacesArgs::spaces).describe("Every space, as the front end keeps them; replaces the stored list"));
}

// pins_put. Any value, null included.
struct PinsArgs {
  nlohmann::json pins;
  friend bool operator==(const PinsArgs&, const PinsArgs&) = default;
};
constexpr auto json_record(json::tag_t<PinsArgs>) {
  return json::record("PinsArgs", json::required("pins", &PinsArgs::pins).describe("The pins, any JSON value (null included); replaces the stored value"));
}

}  // namespace nimbrel::app::commands::spaces_args
