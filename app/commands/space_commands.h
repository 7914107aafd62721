#pragma once
// The commands of spaces and pins (app/spaces).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_row.h"
#include "app/commands/spaces_args.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/json/record.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// A named set of vaults, as spaces_list answers it: a built-in one, or one the front end
// stored, with the other keys it stored.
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

// Every built-in space, then the stored ones: what the front end stored, each as it stored it
// (Space describes them).
asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> spaces_list(SharedState state);
// Stores the spaces that are not built in and answers the new list.
asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> spaces_put(SharedState state,
                                                                            spaces_args::SpacesArgs args);
asio::awaitable<Result<Pins, ShellError>> pins_get(SharedState state);
asio::awaitable<Result<Pins, ShellError>> pins_put(SharedState state, spaces_args::PinsArgs args);

CommandRows space_command_rows() noexcept;

}  // namespace nimbrel::app::commands
