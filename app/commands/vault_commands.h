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

// Brings the registry in line with every server's account answer, one server after another:
// new vaults are added, memberships replaced, `allowUserProviders` recorded, and a shared
// vault the server no longer lists is wiped (its folder into the trash) and dropped. A server
// that fails, or answers without a `vaults` array, is passed over. Fails only when the
// registry cannot be changed or written.
asio::awaitable<Result<void, ShellError>> refresh_vault_list(SharedState state);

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

// Appends "server:{url}" and/or "vault:{id}" to every account list's forgotten entries (sorted,
// without duplicates) and stores the settings; a poisoned lock or a failed write is dropped.
void mark_forgotten(AppState& state, const std::optional<std::string>& server, const std::optional<std::string>& vault);

// Closes the vault's copy and forgets its folder: the record loses localPath first, then a
// copy kept in the data folder moves to "trash", then the copy's index.db and sync.db go.
asio::awaitable<Result<nlohmann::json, ShellError>> vault_forget(SharedState state, VaultArgs args);
// Told the name of each step of vault_forget once it is done ("started", "folder released", "closed",
// "trashed", "index deleted", "sync state deleted", "forgotten"); empty in the program. Tests
// end a process there to show that no step leaves an emptied copy behind.
inline void (*vault_forget_step)(std::string_view step) = nullptr;

CommandRows vault_command_rows() noexcept;

}  // namespace nimbrel::app::commands
