#pragma once
// The commands over the servers this device is on: the list and the in-app tunnel status of
// each, leaving a server, and the account's devices and DAV tokens on one server.
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/args.h"
#include "app/commands/command_row.h"
#include "app/commands/servers_args.h"
#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "app/tunnel/tunnel_status_report.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// The summary of every server in settings order. While some server has no recorded answer on
// user providers, the vault list is refreshed first and such servers are marked as having
// none, so that a server that did not answer brings no refresh back.
asio::awaitable<Result<std::vector<ServerSummary>, ShellError>> servers_list(SharedState state);

// tunnel_status_report of every server, or of the one named (not_found "not enrolled on {url}").
asio::awaitable<Result<std::vector<AppTunnelStatus>, ShellError>> app_tunnel_status(SharedState state,
                                                                                    servers_args::TunnelArgs args);

// Logs out (best effort), forgets the token, the tunnel, the server's vault copies and its
// record, marks it forgotten in the account lists and syncs them. No vault file is deleted.
asio::awaitable<Result<Empty, ShellError>> server_remove(SharedState state, servers_args::UrlArgs args);

// The account's devices and a device's DAV password, as the server sent them (the server's JSON).
asio::awaitable<Result<nlohmann::json, ShellError>> devices_list(SharedState state, servers_args::ServerArgs args);
// Nothing once the server revoked the device.
asio::awaitable<Result<Empty, ShellError>> device_revoke(SharedState state, servers_args::DeviceArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> dav_token(SharedState state, servers_args::DeviceArgs args);

CommandRows servers_list_command_rows() noexcept;

}  // namespace nimbrel::app::commands
