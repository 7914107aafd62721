#pragma once
// The commands of spaces and pins (app/spaces).
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/commands/spaces_args.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/json/record.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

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

// Every built-in space, then the stored ones. The stored ones are what the front end stored,
// any JSON value each, and come back as stored: the list stays untyped.
asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> spaces_list(SharedState state);
// Stores the spaces that are not built in and answers the new list.
asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> spaces_put(SharedState state,
                                                                            spaces_args::SpacesArgs args);
asio::awaitable<Result<Pins, ShellError>> pins_get(SharedState state);
asio::awaitable<Result<Pins, ShellError>> pins_put(SharedState state, spaces_args::PinsArgs args);

CommandRows space_command_rows() noexcept;

}  // namespace nimbrel::app::commands
