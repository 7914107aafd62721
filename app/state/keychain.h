#pragma once
// The application's keychain: the one place its secrets are kept (seeds, session
// tokens, provider keys, tunnel keys, the messaging state key, the push keys).
// Opened once at start; everything else goes through keychain_get, keychain_set
// and keychain_delete with the entry names built here.
//
// The operations are synchronous: the OS store blocks on D-Bus, so callers run
// them on the blocking pool, one task per call, and report a failed task with
// task_error.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/process_environment.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/keychain/keychain.h"

namespace nimbrel::app {

using SharedKeychain = std::shared_ptr<keychain::Keychain>;

inline constexpr std::string_view keychain_variable = "NIMBREL_KEYCHAIN";
// The OS store's service name; the entry name is the account.
inline constexpr std::string_view keychain_service = "nimbrel";

// Chooses the back end from NIMBREL_KEYCHAIN as the environment record holds it: exactly "memory" gives an empty map in
// memory; "file:PATH" the file back end on PATH (possibly empty); anything else,
// or no variable, the OS store. Never fails: a file back end whose file is missing
// or unusable starts empty.
SharedKeychain open_keychain(const ProcessEnvironment& environment);
// The same choice from the variable's value; none means unset.
SharedKeychain open_keychain_from(std::optional<std::string_view> value);

// Failures are internal errors: "keychain lock", "io: …", "keychain {name}: …", "task: …".
// An OS store out of reach adds the way out: "…; to run without a desktop keyring, set
// NIMBREL_KEYCHAIN=memory|file:PATH".
Result<std::optional<std::string>, ShellError> keychain_get(keychain::Keychain& keychain, std::string_view name);
Result<void, ShellError> keychain_set(keychain::Keychain& keychain, std::string_view name, std::string_view value);
// Deleting an entry that does not exist succeeds.
Result<void, ShellError> keychain_delete(keychain::Keychain& keychain, std::string_view name);

// Entry names. Server URLs lose every trailing "/"; ids are used unchanged.
std::string token_entry(std::string_view server_url);
std::string wireguard_entry(std::string_view server_url);
std::string provider_entry(std::string_view provider_id);
std::string profile_seed_entry(std::string_view profile_id);

// A blocking-pool task that failed or was cancelled: internal "task: {description}".
ShellError task_error(std::string_view description);
ShellError task_error(const std::exception_ptr& failure);

}  // namespace nimbrel::app
