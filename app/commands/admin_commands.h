#pragma once
// The administration commands: thin relays of what a server keeps for the user (its settings,
// groups, a vault's grants, its tunnel peers, a vault's jobs and runs, and its agent rules).
// Each checks its arguments here, makes one call of app/admin/server_admin.h and hands the
// server's answer back: as the server sent it (its JSON is the server's to shape), or, where
// the device reads it, as a record.
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/commands/admin_answers.h"
#include "app/commands/admin_args.h"
#include "app/commands/args.h"
#include "app/commands/command_row.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

asio::awaitable<Result<nlohmann::json, ShellError>> settings_get(SharedState state, admin_args::ServerArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> settings_put(SharedState state, admin_args::SettingsArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> groups_list(SharedState state, admin_args::ServerArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> grants_list(SharedState state, VaultArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> tunnel_status(SharedState state, admin_args::ServerArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> tunnel_peer_add(SharedState state, admin_args::PeerAddArgs args);
// Nothing once the server removed the peer, whatever it answered.
asio::awaitable<Result<Empty, ShellError>> tunnel_peer_remove(SharedState state, admin_args::PeerRemoveArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> jobs_list(SharedState state, VaultArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> job_run(SharedState state, admin_args::JobArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> run_get(SharedState state, admin_args::RunArgs args);
// The rule text; a 404 is the empty text. Neither rule command records the server's
// reachability.
asio::awaitable<Result<RuleText, ShellError>> rules_get(SharedState state, admin_args::RuleArgs args);
// Nothing once the server took the text, sent as "text/markdown" unchanged.
asio::awaitable<Result<Empty, ShellError>> rules_put(SharedState state, admin_args::RulePutArgs args);

CommandRows admin_command_rows() noexcept;

}  // namespace nimbrel::app::commands
