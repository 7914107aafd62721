#pragma once
// Reaching a vault: its record, a command's vault argument resolved to the open copy or the
// vault's server, this device's name, and the access entry computed from a record.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "app/settings/data_paths.h"
#include "app/errors/shell_error.h"
#include "app/state/vault_access.h"
#include "app/settings/vault_record.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"

namespace nimbrel::app {


// A copy of the vault's first record; not_found "no vault {ID}" otherwise.
Result<VaultRecord, ShellError> vault_record(AppState& state, const codec::Ulid& vault);

struct LocalCopy {
  std::shared_ptr<OpenCopy> copy;
};
struct ServerCopy {
  std::string server;  // the record's server URL
};
using VaultTarget = std::variant<LocalCopy, ServerCopy>;

struct CommandVault {
  codec::Ulid id;
  VaultTarget target;
};

// The open copy when there is one, else the server of the registry record when it names no
// local copy or whose copy was not tried yet; a copy whose open failed is closed_copy_reason. bad_request "not a vault
// id: {text}" for a text that is no ULID; vault_record's not_found otherwise.
Result<CommandVault, ShellError> command_vault(AppState& state, std::string_view text);

// Why the registered copy of `vault` is not open, as an unavailable error: the latest open's
// failure (its text after "the local copy could not be opened: ", or itself when it is
// unavailable already); none when no open of it failed.
std::optional<ShellError> closed_copy_reason(AppState& state, const codec::Ulid& vault);

// The settings' deviceName (also when empty), else HOSTNAME, else "nimbrel".
std::string device_name(AppState& state);

struct Membership {
  VaultRole role;
  VaultVia via;
  codec::Ulid home;
};
// Whether the summary's `key` holds the text `value` (false for a summary that is no object).
bool summary_text_is(const nlohmann::json& summary, const char* key, std::string_view value);

// Role, via and home serverId of a server's membership object; none when any is unreadable.
std::optional<Membership> read_membership(const nlohmann::json& summary);

// Computes the vault's access entry from its record and the settings and stores it; a record
// whose membership is unreadable leaves the table as it was.
void register_vault_access(AppState& state, const VaultRecord& record);
void unregister_vault_access(VaultAccessTable& table, const codec::Ulid& vault);

// The server record whose url equals `server` without its trailing "/"; none otherwise.
std::optional<ServerRecord> server_record_for(const Prefs& prefs, std::string_view server);

}  // namespace nimbrel::app
