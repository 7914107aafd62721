#pragma once
// The vault commands and the JSON that describes one vault to the front end.
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/shell_error.h"
#include "app/vault_record.h"
#include "platform/base/result.h"

namespace nimbrel::app::commands {

// The record's membership (a placeholder when the summary is no object) with the effective
// role, server, mode, localPath and readablePrefixes set; keys in byte order.
nlohmann::json vault_info(const VaultRecord& record);

// One vault_info per registry record, in registry order.
Result<std::vector<nlohmann::json>, ShellError> vaults_list(AppState& state);

CommandRows vault_command_rows() noexcept;

}  // namespace nimbrel::app::commands
