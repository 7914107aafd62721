#pragma once
// The commands of spaces and pins (app/spaces).
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_row.h"
#include "app/commands/spaces_args.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

using spaces::Pins;
using spaces::Space;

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
