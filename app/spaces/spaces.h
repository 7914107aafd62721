#pragma once
// Spaces and pins, and the per-vault settings files that keep them: ".nimbrel/{name}.yaml"
// in the first open copy of a vault the user owns, else "{name}.yaml" in the data folder.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::spaces {

// The first registered vault with a local copy, an access entry via owner and an open copy.
std::optional<codec::Ulid> settings_vault(AppState& state);
// The file's YAML as JSON; null for a missing file or one that is no YAML with a JSON form.
runtime::asio::awaitable<Result<nlohmann::json, ShellError>> read_settings_yaml(SharedState state, std::string name);
runtime::asio::awaitable<Result<void, ShellError>> write_settings_yaml(SharedState state, std::string name,
                                                                       nlohmann::json value);

// One per registered vault, then "Personal" (vaults via owner) and "All".
std::vector<nlohmann::json> builtin_spaces(AppState& state);
// The space's vault ids, stored spaces first; not_found "no space {name}".
runtime::asio::awaitable<Result<std::vector<codec::Ulid>, ShellError>> space_vaults(SharedState state,
                                                                                   std::string name);
// The vaults a search or task list covers: the given ids (texts that are no ULID skipped,
// duplicates kept), else every registered vault; narrowed to a space's vaults when named.
runtime::asio::awaitable<Result<std::vector<codec::Ulid>, ShellError>> scope_vaults(
    SharedState state, std::optional<std::vector<std::string>> vaults, std::optional<std::string> space);

// The built-in spaces, then the stored ones.
runtime::asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> list_spaces(SharedState state);
// Stores the given spaces less the built-in ones (a stored space loses its "builtIn" key) and
// answers the new list.
runtime::asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> store_spaces(
    SharedState state, std::vector<nlohmann::json> spaces);
// {favorites, pinned}: the stored arrays, empty ones for anything else.
runtime::asio::awaitable<Result<nlohmann::json, ShellError>> read_pins(SharedState state);
// Stores the pins read as read_pins reads them and answers what was stored.
runtime::asio::awaitable<Result<nlohmann::json, ShellError>> store_pins(SharedState state, nlohmann::json pins);

}  // namespace nimbrel::app::spaces
