#pragma once
// The vault commands and the JSON that describes one vault to the front end.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/commands/vault_args.h"
#include "app/shell_error.h"
#include "app/vault_record.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// The record's membership (a placeholder when the summary is no object) with the effective
// role, server, mode, localPath and readablePrefixes set; keys in byte order.
nlohmann::json vault_info(const VaultRecord& record);

// One vault_info per registry record, in registry order.
Result<std::vector<nlohmann::json>, ShellError> vaults_list(AppState& state);

// Appends "server:{url}" and/or "vault:{id}" to every account list's forgotten entries (sorted,
// without duplicates) and stores the settings; a poisoned lock or a failed write is dropped.
void mark_forgotten(AppState& state, const std::optional<std::string>& server, const std::optional<std::string>& vault);

// Closes the vault's copy and forgets its folder: the record loses localPath first, then a
// copy kept in the data folder moves to "trash", then the copy's index.db and sync.db go.
asio::awaitable<Result<nlohmann::json, ShellError>> vault_forget(SharedState state, VaultArgs args);

CommandRows vault_command_rows() noexcept;

}  // namespace nimbrel::app::commands
