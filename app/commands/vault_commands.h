#pragma once
// The vault commands and the JSON that describes one vault to the front end.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/commands/args.h"
#include "app/commands/vault_args.h"
#include "app/commands/vaults_args.h"
#include "app/errors/shell_error.h"
#include "app/settings/vault_record.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// The record's membership (a placeholder when the summary is no object) with the effective
// role, server, mode, localPath and readablePrefixes set; keys in byte order.
nlohmann::json vault_info(const VaultRecord& record);

// One vault_info per registry record, in registry order, after a refresh from the servers.
asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> vaults_list(SharedState state);

asio::awaitable<Result<nlohmann::json, ShellError>> vault_create(SharedState state, vaults_args::CreateArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> vault_add_copy(SharedState state, vaults_args::AddCopyArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> vault_sharing(SharedState state, VaultArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> vault_invite(SharedState state, vaults_args::InviteArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> vault_member_set(SharedState state,
                                                                     vaults_args::MemberSetArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> vault_member_server_set(SharedState state,
                                                                            vaults_args::MemberServerArgs args);
// {"path": the chosen folder or null}; null at once without a desktop.
asio::awaitable<Result<nlohmann::json, ShellError>> vault_pick_folder(SharedState state);

// Forgets the vault (forget_vault) and has the account lists synced.
asio::awaitable<Result<nlohmann::json, ShellError>> vault_forget(SharedState state, VaultArgs args);

CommandRows vault_command_rows() noexcept;

}  // namespace nimbrel::app::commands
