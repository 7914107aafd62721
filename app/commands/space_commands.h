#pragma once
// Spaces and pins, and the per-vault settings files that keep them: ".nimbrel/{name}.yaml"
// in the first open copy of a vault the user owns, else "{name}.yaml" in the data folder.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/commands/spaces_args.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// The first registered vault with a local copy, an access entry via owner and an open copy.
std::optional<codec::Ulid> settings_vault(AppState& state);
// The file's YAML as JSON; null for a missing file or one that is no YAML with a JSON form.
asio::awaitable<Result<nlohmann::json, ShellError>> read_settings_yaml(SharedState state, std::string name);
asio::awaitable<Result<void, ShellError>> write_settings_yaml(SharedState state, std::string name,
                                                              nlohmann::json value);

// One per registered vault, then "Personal" (vaults via owner) and "All".
std::vector<nlohmann::json> builtin_spaces(AppState& state);
// The space's vault ids, stored spaces first; not_found "no space {name}".
asio::awaitable<Result<std::vector<codec::Ulid>, ShellError>> space_vaults(SharedState state, std::string name);

asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> spaces_list(SharedState state);
asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> spaces_put(SharedState state,
                                                                            spaces_args::SpacesArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> pins_get(SharedState state);
asio::awaitable<Result<nlohmann::json, ShellError>> pins_put(SharedState state, spaces_args::PinsArgs args);

CommandRows space_command_rows() noexcept;

}  // namespace nimbrel::app::commands
