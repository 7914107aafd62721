#pragma once
// The profile commands: listing, creating and removing the profiles of this device, showing
// a profile's recovery phrase, and resetting the identity of a device that is on no server.
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/commands/profiles_args.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

inline constexpr std::string_view profiles_log_target = "nimbrel_lib::commands::profiles";

asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> profile_list(SharedState state);
// {profile: summary, phrase: 24 words only for a profile with a phrase of its own}.
asio::awaitable<Result<nlohmann::json, ShellError>> profile_create(SharedState state, profiles_args::CreateArgs args);
// {kind: "main" or "own", phrase: 24 words}.
asio::awaitable<Result<nlohmann::json, ShellError>> profile_phrase(SharedState state, profiles_args::IdArgs args);

// Whether setup.phraseConfirmed is the boolean false.
bool phrase_unconfirmed(AppState& state);

// Syncs the account lists, then logs out of and forgets each of the profile's accounts with
// their vault copies (their pages stay), drops the profile and the seeds no profile needs.
asio::awaitable<Result<nlohmann::json, ShellError>> profile_remove(SharedState state, profiles_args::IdArgs args);
// Deletes the main seed, every profile seed, the profiles and the account-list state; refused
// while any server record exists.
asio::awaitable<Result<nlohmann::json, ShellError>> identity_reset(SharedState state);

CommandRows profile_command_rows() noexcept;

}  // namespace nimbrel::app::commands
