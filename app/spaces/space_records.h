#pragma once
// The records of a space and of the pins, as spaces_list and pins_get answer them and as
// spaces_put and pins_put describe what they take. Whatever the front end stored beyond these
// keys is kept as it stored it.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/record.h"

namespace nimbrel::app::spaces {

// A named set of vaults: a built-in one, or one the front end stored, with the other keys it
// stored.
struct Space {
  std::string name;
  std::vector<std::string> vaults;
  std::optional<std::string> model;
  bool built_in = false;
  std::map<std::string, nlohmann::json> extra;
};
constexpr auto json_record(json::tag_t<Space>) {
  return json::record("Space", json::required("name", &Space::name).describe("The space's name"),
                      json::required("vaults", &Space::vaults).describe("The ids of the vaults in the space"),
                      json::optional("model", &Space::model).describe("The space's model as stored; \"auto\" for a built-in one"),
                      json::defaulted("builtIn", &Space::built_in)
                          .omit_if_default()
                          .describe("true for a built-in space (one per vault, \"Personal\", \"All\"); absent for a stored one"))
      .keep_unknown(&Space::extra);
}

// The pinned and favourite items, each as the front end stored it.
struct Pins {
  std::vector<nlohmann::json> favorites;
  std::vector<nlohmann::json> pinned;
};
constexpr auto json_record(json::tag_t<Pins>) {
  return json::record("Pins",
                      json::required("favorites", &Pins::favorites)
                          .describe("The favourites, each item free-form as stored; empty when none"),
                      json::required("pinned", &Pins::pinned)
                          .describe("The pinned items, each free-form as stored (the front end keeps {vault, path}); empty when none"));
}

}  // namespace nimbrel::app::spaces
