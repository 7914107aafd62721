#pragma once
// Argument records of the commands that store spaces and pins. Both carry JSON values
// unchanged, described by the records they are read as; the commands read them.
#include <vector>

#include <nlohmann/json.hpp>

#include "app/spaces/space_records.h"
#include "libs/contracts/given_value.h"
#include "platform/json/record.h"

namespace nimbrel::app::commands::spaces_args {

// spaces_put. Each space as given, any value: the command drops the built-in ones.
struct SpacesArgs {
  std::vector<nlohmann::json> spaces;
  friend bool operator==(const SpacesArgs&, const SpacesArgs&) = default;
};
constexpr auto json_record(json::tag_t<SpacesArgs>) {
  return json::record("SpacesArgs", json::required("spaces", &SpacesArgs::spaces, json::list_of(contracts::value_shaped_as<spaces::Space>))
                                        .describe("Every space, as the front end keeps them; replaces the stored list"));
}

// pins_put. Any value, null included: the command keeps the two lists it finds.
struct PinsArgs {
  nlohmann::json pins;
  friend bool operator==(const PinsArgs&, const PinsArgs&) = default;
};
constexpr auto json_record(json::tag_t<PinsArgs>) {
  return json::record("PinsArgs", json::required("pins", &PinsArgs::pins, contracts::value_shaped_as<spaces::Pins>)
                                      .describe("The pins, any JSON value (null included); replaces the stored value"));
}

}  // namespace nimbrel::app::commands::spaces_args
