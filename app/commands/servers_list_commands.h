#pragma once
// The commands over the servers this device is on: the list and the in-app tunnel status of
// each, leaving a server, and the account's devices and DAV tokens on one server.
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/args.h"
#include "app/commands/command_table.h"
#include "app/commands/servers_args.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// The summary of every server in settings order. While some server has no recorded answer on
// user providers, the vault list is refreshed first and such servers are marked as having
// none, so that a server that did not answer brings no refresh back.
asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> servers_list(SharedState state);

// tunnel_status_report of every server, or of the one named (not_found "not enrolled on {url}").
asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> app_tunnel_status(SharedState state,
                                                                                   servers_args::TunnelArgs args);

// Logs out (best effort), forgets the token, the tunnel, the server's vault copies and its
// record, marks it forgotten in the account lists and syncs them. No vault file is deleted.
asio::awaitable<Result<nlohmann::json, ShellError>> server_remove(SharedState state, servers_args::UrlArgs args);

asio::awaitable<Result<nlohmann::json, ShellError>> devices_list(SharedState state, servers_args::ServerArgs args);
// {} once the server revoked the device.
asio::awaitable<Result<nlohmann::json, ShellError>> device_revoke(SharedState state, servers_args::DeviceArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> dav_token(SharedState state, servers_args::DeviceArgs args);

CommandRows servers_list_command_rows() noexcept;

}  // namespace nimbrel::app::commands
