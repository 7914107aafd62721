#pragma once
// Profiles: the identities of the user on this device. Each signs with an identity key from
// its own 32-byte seed: a main profile's seed is derived from the main seed and its number,
// an own profile's is random and kept in the keychain entry "profile-seed:{id}". Nothing
// derived is cached: every operation reads the keychain and derives again.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/app_state.h"
#include "app/state/keychain.h"
#include "app/settings/prefs_state_records.h"
#include "app/servers/account_keys.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/crypto/secret.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

struct CreatedProfile {
  ProfileRecord record;
  // An own profile's new seed, for the caller to show as its recovery phrase; none for a
  // main profile. Wiped when released.
  std::optional<crypto::SecretArray<32>> own_seed;
};

// The keychain of the state.
KeychainAccess keychain_of(const AppState& state);

// The name trimmed; an empty one is allowed, any other must pass the user-name rule, else
// bad_request "a profile name has no spaces, @ or /, and at most 64 characters".
Result<std::string, ShellError> check_profile_name(std::string_view name);

// Trims the name (an empty one is allowed; any other must pass the user-name rule), stores
// an own profile's seed before its record, and appends the record to the settings with the
// smallest free number for a main profile. bad_request "a profile name has no spaces, @ or
// /, and at most 64 characters"; not_found "this device has no main phrase to make a profile
// from"; keychain and settings errors as they come.
runtime::asio::awaitable<Result<CreatedProfile, ShellError>> create_profile(std::shared_ptr<AppState> state,
                                                                            std::string name, bool own);

// The profile with `id` (not_found "no profile {id}"), or without one (absent or empty) the
// device's default: main profile 0, else the first profile, else a new main profile named
// `name`.
runtime::asio::awaitable<Result<ProfileRecord, ShellError>> profile_for_account(
    std::shared_ptr<AppState> state, std::optional<std::string> id, std::optional<std::string> name);

// Names the profile `id` when its name is empty; prefs.json is written in every case.
Result<void, ShellError> name_unnamed_profile(AppState& state, std::string_view id, std::string_view name);

// Whether the device holds an identity: the main seed, or the keychain seed of an own
// profile. Only reads.
runtime::asio::awaitable<Result<bool, ShellError>> has_identity(std::shared_ptr<AppState> state);

// The device seed, made and stored on first use. bad_request "not base64url" for a stored
// text that does not decode.
runtime::asio::awaitable<Result<crypto::SecretBuffer, ShellError>> device_seed(std::shared_ptr<AppState> state);

// The identity key's tag of a profile seed: what `tag` holds.
std::string profile_tag(crypto::ByteView profile_seed);

}  // namespace nimbrel::app
