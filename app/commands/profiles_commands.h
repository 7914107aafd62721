#pragma once
// The profile commands: listing, creating and removing the profiles of this device, showing
// a profile's recovery phrase, and resetting the identity of a device that is on no server.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/args.h"
#include "app/commands/command_row.h"
#include "app/commands/profiles_args.h"
#include "app/errors/shell_error.h"
#include "app/profiles/account_list_restore.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

inline constexpr std::string_view profiles_log_target = "nimbrel_lib::commands::profiles";

// profile_create: the profile, and its recovery phrase when it has one of its own.
struct CreatedProfile {
  std::optional<std::string> phrase{};
  ProfileSummary profile{};
};
constexpr auto json_record(json::tag_t<CreatedProfile>) {
  return json::record("CreatedProfile",
                      json::optional("phrase", &CreatedProfile::phrase)
                          .describe("For a phrase of its own: its 24-word recovery phrase, answered this once "
                                    "(profile_phrase shows it again); absent for a main profile"),
                      json::required("profile", &CreatedProfile::profile).describe("The new profile, as profile_list lists it"));
}

// profile_phrase: the words a profile's identity comes from.
struct ProfilePhrase {
  PhraseKind kind = PhraseKind::main;
  std::string phrase{};
};
constexpr auto json_record(json::tag_t<ProfilePhrase>) {
  return json::record(
      "ProfilePhrase",
      json::required("kind", &ProfilePhrase::kind).describe("\"main\": the main recovery phrase; \"own\": the profile's own"),
      json::required("phrase", &ProfilePhrase::phrase).describe("The 24 words, separated by single spaces"));
}

asio::awaitable<Result<std::vector<ProfileSummary>, ShellError>> profile_list(SharedState state);
asio::awaitable<Result<CreatedProfile, ShellError>> profile_create(SharedState state, profiles_args::CreateArgs args);
asio::awaitable<Result<ProfilePhrase, ShellError>> profile_phrase(SharedState state, profiles_args::IdArgs args);

// Whether setup.phraseConfirmed is the boolean false.
bool phrase_unconfirmed(AppState& state);

// Syncs the account lists, then logs out of and forgets each of the profile's accounts with
// their vault copies (their pages stay), drops the profile and the seeds no profile needs.
asio::awaitable<Result<Empty, ShellError>> profile_remove(SharedState state, profiles_args::IdArgs args);
// Deletes the main seed, every profile seed, the profiles and the account-list state; refused
// while any server record exists.
asio::awaitable<Result<Empty, ShellError>> identity_reset(SharedState state);

CommandRows profile_command_rows() noexcept;

}  // namespace nimbrel::app::commands
