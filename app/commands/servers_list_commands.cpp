/*
 * Answers questions about the servers in the settings and carries out changes on one of them. URLs
 * given as arguments go through normalize_server_url first, so that they can be matched with the
 * recorded ones. The list and the tunnel status follow the order of the settings; the list may
 * refresh first, depending on which servers have an entry in the shared user_providers table. The
 * device commands pass their checked arguments on to the admin functions.
 */
#include "app/admin/server_admin.h"
#include "app/commands/servers_list_commands.h"

#include <algorithm>

#include "app/state/app_state.h"
#include "app/records/ids.h"
#include "app/commands/admin_answers.h"
#include "app/commands/command_row.h"
#include "app/commands/server_url.h"
#include "app/profiles/account_forget.h"
#include "app/profiles/account_list_sync.h"
#include "app/server_access/server_api.h"
#include "app/startup/state_construction.h"
#include "app/vaults/vault_list.h"

namespace nimbrel::app::commands {

namespace {

// True as soon as one server has no entry. Only the key counts, so a server marked with nullopt is
// settled: with A and B in the settings and only A in the table the answer is true, and once B is
// marked it is false.
bool needs_provider_answers(AppState& state, const Prefs& prefs) {
  for (const ServerRecord& server : prefs.servers) {
    // The lock is taken anew for each server and let go at the end of each turn.
    auto lock = state.user_providers.read();
    if (!lock) continue;  // a poisoned table counts as an entry
    if (!(*lock)->contains(server.url)) return true;
  }
  return false;
}

// A server that gave no answer on user providers is marked so that it brings no refresh back;
// the mark is "no answer", which the summary leaves out.
void mark_unanswered(AppState& state) {
  auto lock = state.user_providers.write();
  if (!lock) return;
  // try_emplace leaves an entry that is already there untouched, so real answers survive and only
  // missing servers get the empty mark.
  for (const ServerRecord& server : state.prefs().servers) (*lock)->try_emplace(server.url, std::nullopt);
}

}  // namespace

asio::awaitable<Result<std::vector<ServerSummary>, ShellError>> servers_list(SharedState state) {
  if (needs_provider_answers(*state, state->prefs())) {
    (void)co_await refresh_vault_list(state);
    // Has to follow the refresh, so that the mark goes only to servers the refresh left without an
    // entry. It is set whether or not the refresh succeeded.
    mark_unanswered(*state);
  }
  std::vector<ServerSummary> summaries;
  // The settings are read again here, since the refresh above may have taken a while and they can
  // have changed meanwhile.
  for (const ServerRecord& server : state->prefs().servers) summaries.push_back(server_summary_of(*state, server));
  co_return summaries;
}

asio::awaitable<Result<std::vector<AppTunnelStatus>, ShellError>> app_tunnel_status(SharedState state,
                                                                                    servers_args::TunnelArgs args) {
  // Stays empty when no server is named, which lets every server through the loop below.
  std::optional<std::string> filter;
  if (args.server) {
    auto url = normalize_server_url(*args.server);
    if (!url) co_return fail(std::move(url.error()));
    filter = std::move(*url);
  }
  std::vector<AppTunnelStatus> reports;
  for (const ServerRecord& server : state->prefs().servers) {
    if (filter && server.url != *filter) continue;
    reports.push_back(tunnel_status_report(*state, server.url));
  }
  // An empty list is an error only when a server was named. Without a filter, a device that is on
  // no server gets an empty list as its answer.
  if (filter && reports.empty()) co_return fail(ShellError::not_found("not enrolled on " + *filter));
  co_return reports;
}

asio::awaitable<Result<Empty, ShellError>> server_remove(SharedState state, servers_args::UrlArgs args) {
  auto normalized = normalize_server_url(args.url);
  if (!normalized) co_return fail(std::move(normalized.error()));
  const std::string url = std::move(*normalized);

  const ForgetExtent extent{.mark_forgotten = true};
  auto forgotten = co_await forget_server_account(state, url, extent);
  if (!forgotten) co_return fail(std::move(forgotten.error()));
  // Started only after the account was forgotten, so that the sync finds the forgotten mark in
  // place. If forgetting fails, the command has already returned and no sync starts.
  co_await spawn_account_list_sync(state);
  co_return Empty{};
}

asio::awaitable<Result<nlohmann::json, ShellError>> devices_list(SharedState state, servers_args::ServerArgs args) {
  auto url = normalize_server_url(args.server);
  if (!url) co_return fail(std::move(url.error()));
  co_return co_await admin::server_devices(std::move(state), std::move(*url));
}

namespace {

// The server and the device id, checked so that the id stays one path segment.
Result<std::pair<std::string, std::string>, ShellError> device_target(const servers_args::DeviceArgs& args) {
  // The URL is checked first, so when both arguments are bad the caller hears about the URL.
  auto url = normalize_server_url(args.server);
  if (!url) return fail(std::move(url.error()));
  // In a path, an id such as "a/b" would read as two segments and name something other than a
  // device.
  auto device = check_path_segment("device id", args.device);
  if (!device) return fail(std::move(device.error()));
  return std::pair{std::move(*url), std::move(*device)};
}

}  // namespace

asio::awaitable<Result<Empty, ShellError>> device_revoke(SharedState state, servers_args::DeviceArgs args) {
  auto target = device_target(args);
  if (!target) co_return fail(std::move(target.error()));
  // Only success or failure is kept from this call; the command's own answer is empty.
  auto revoked = co_await admin::revoke_device(std::move(state), std::move(target->first), std::move(target->second));
  if (!revoked) co_return fail(std::move(revoked.error()));
  co_return Empty{};
}

asio::awaitable<Result<nlohmann::json, ShellError>> dav_token(SharedState state, servers_args::DeviceArgs args) {
  auto target = device_target(args);
  if (!target) co_return fail(std::move(target.error()));
  co_return co_await admin::device_dav_token(std::move(state), std::move(target->first), std::move(target->second));
}

namespace {
// devices_list and dav_token return bare JSON, so their rows name a record type as well; for the
// other rows the function's signature already holds it.
constexpr CommandRow servers_list_rows[] = {
    command<&servers_list>("servers_list"),
    command<&app_tunnel_status>("app_tunnel_status"),
    command<&server_remove>("server_remove"),
    command<&devices_list, std::vector<AccountDevice>>("devices_list"),
    command<&device_revoke>("device_revoke"),
    command<&dav_token, DavToken>("dav_token"),
};
}  // namespace

CommandRows servers_list_command_rows() noexcept { return servers_list_rows; }

}  // namespace nimbrel::app::commands
