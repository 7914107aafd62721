/*
 * Checks the arguments of each administration command and then awaits one call into the admin
 * namespace. Commands on a server start from its normalized URL, commands on a vault from a target
 * looked up in the state. The first check that fails ends the coroutine with its own error, before
 * anything is awaited. The table at the end ties each handler to its command name and, for
 * handlers that return raw JSON, to the type that describes the answer.
 */
#include "app/commands/admin_commands.h"

#include <utility>

#include "app/admin/server_admin.h"
#include "app/commands/admin_answers.h"
#include "app/commands/command_row.h"
#include "app/commands/server_url.h"
#include "app/records/ids.h"
#include "app/state/app_state.h"

namespace nimbrel::app::commands {

// The pattern of the server commands: the normalized URL, not the caller's spelling, is what goes
// on, and the normalizer's error is returned as it is. Arguments are taken by value so that they
// live in the coroutine's frame.
asio::awaitable<Result<nlohmann::json, ShellError>> settings_get(SharedState state, admin_args::ServerArgs args) {
  auto url = normalize_server_url(args.server);
  if (!url) co_return fail(std::move(url.error()));
  co_return co_await admin::server_settings(std::move(state), std::move(*url));
}

asio::awaitable<Result<nlohmann::json, ShellError>> settings_put(SharedState state, admin_args::SettingsArgs args) {
  auto url = normalize_server_url(args.server);
  if (!url) co_return fail(std::move(url.error()));
  // The settings are moved on without being looked at, so null or a non-object reaches the admin
  // call too.
  co_return co_await admin::put_server_settings(std::move(state), std::move(*url), std::move(args.settings));
}

asio::awaitable<Result<nlohmann::json, ShellError>> groups_list(SharedState state, admin_args::ServerArgs args) {
  auto url = normalize_server_url(args.server);
  if (!url) co_return fail(std::move(url.error()));
  co_return co_await admin::server_groups(std::move(state), std::move(*url));
}

asio::awaitable<Result<nlohmann::json, ShellError>> grants_list(SharedState state, VaultArgs args) {
  // The lookup reads the state and must come before the std::move(state) below, which leaves this
  // pointer empty. The other vault commands keep the same order.
  auto target = admin::vault_target(*state, args.vault);
  if (!target) co_return fail(std::move(target.error()));
  co_return co_await admin::vault_grants(std::move(state), std::move(*target));
}

asio::awaitable<Result<nlohmann::json, ShellError>> tunnel_status(SharedState state, admin_args::ServerArgs args) {
  auto url = normalize_server_url(args.server);
  if (!url) co_return fail(std::move(url.error()));
  co_return co_await admin::tunnel_status(std::move(state), std::move(*url));
}

asio::awaitable<Result<nlohmann::json, ShellError>> tunnel_peer_add(SharedState state, admin_args::PeerAddArgs args) {
  // Compared exactly, so "Server" is refused like any unknown word. This check comes first: with a
  // bad kind and a bad id, the caller hears about the kind.
  if (args.kind != "device" && args.kind != "server") {
    co_return fail(ShellError::bad_request("kind is device or server"));
  }
  // What the check returns is sent on, not args.id.
  auto id = check_path_segment("peer id", args.id);
  if (!id) co_return fail(std::move(id.error()));
  auto url = normalize_server_url(args.server);
  if (!url) co_return fail(std::move(url.error()));
  co_return co_await admin::add_tunnel_peer(std::move(state), std::move(*url), std::move(*id), std::move(args.kind));
}

asio::awaitable<Result<Empty, ShellError>> tunnel_peer_remove(SharedState state, admin_args::PeerRemoveArgs args) {
  auto id = check_path_segment("peer id", args.id);
  if (!id) co_return fail(std::move(id.error()));
  auto url = normalize_server_url(args.server);
  if (!url) co_return fail(std::move(url.error()));
  // Only success or failure is used here; whatever else the result holds is dropped and the caller
  // gets Empty.
  auto removed = co_await admin::remove_tunnel_peer(std::move(state), std::move(*url), std::move(*id));
  if (!removed) co_return fail(std::move(removed.error()));
  co_return Empty{};
}

asio::awaitable<Result<nlohmann::json, ShellError>> jobs_list(SharedState state, VaultArgs args) {
  auto target = admin::vault_target(*state, args.vault);
  if (!target) co_return fail(std::move(target.error()));
  co_return co_await admin::vault_jobs(std::move(state), std::move(*target));
}

asio::awaitable<Result<nlohmann::json, ShellError>> job_run(SharedState state, admin_args::JobArgs args) {
  auto target = admin::vault_target(*state, args.vault);
  if (!target) co_return fail(std::move(target.error()));
  // Checked after the vault lookup, so an unknown vault is reported before a bad job name.
  auto name = check_path_segment("job name", args.name);
  if (!name) co_return fail(std::move(name.error()));
  co_return co_await admin::run_job(std::move(state), std::move(*target), std::move(*name));
}

asio::awaitable<Result<nlohmann::json, ShellError>> run_get(SharedState state, admin_args::RunArgs args) {
  auto target = admin::vault_target(*state, args.vault);
  if (!target) co_return fail(std::move(target.error()));
  auto run = check_path_segment("run id", args.run_id);
  if (!run) co_return fail(std::move(run.error()));
  // The names cross over: admin::job_run reads a run, while admin::run_job starts one. The
  // qualifier matters, since a bare job_run would mean the handler above, which starts a job.
  co_return co_await admin::job_run(std::move(state), std::move(*target), std::move(*run));
}

asio::awaitable<Result<RuleText, ShellError>> rules_get(SharedState state, admin_args::RuleArgs args) {
  auto target = admin::vault_target(*state, args.vault);
  if (!target) co_return fail(std::move(target.error()));
  auto rule = admin::rule_set_name(args.name);
  if (!rule) co_return fail(std::move(rule.error()));
  auto text = co_await admin::rule_text(std::move(state), std::move(*target), *rule);
  if (!text) co_return fail(std::move(text.error()));
  // The text arrives as a string and is wrapped in the record here, so this answer has a fixed
  // shape, unlike the JSON passed on by the other reading commands.
  co_return RuleText{.text = std::move(*text)};
}

// Follows the same checks as rules_get, so both commands accept the same rule names. The text
// itself is not checked.
asio::awaitable<Result<Empty, ShellError>> rules_put(SharedState state, admin_args::RulePutArgs args) {
  auto target = admin::vault_target(*state, args.vault);
  if (!target) co_return fail(std::move(target.error()));
  auto rule = admin::rule_set_name(args.name);
  if (!rule) co_return fail(std::move(rule.error()));
  auto put = co_await admin::put_rule_text(std::move(state), std::move(*target), *rule, std::move(args.text));
  if (!put) co_return fail(std::move(put.error()));
  co_return Empty{};
}

namespace {
// The second template argument only describes raw JSON for the handlers that return it; it
// converts nothing in the handlers. Rows without one have a handler whose own return type, Empty
// or RuleText, says enough. Plain nlohmann::json leaves the shape open. When a handler's answer
// changes, its record in admin_answers.h has to change with it.
constexpr CommandRow admin_rows[] = {
    command<&settings_get, nlohmann::json>("settings_get"),
    command<&settings_put, nlohmann::json>("settings_put"),
    command<&groups_list, std::vector<nlohmann::json>>("groups_list"),
    command<&grants_list, std::vector<VaultGrant>>("grants_list"),
    command<&tunnel_status, ServerTunnelStatus>("tunnel_status"),
    command<&tunnel_peer_add, TunnelPeerAdded>("tunnel_peer_add"),
    command<&tunnel_peer_remove>("tunnel_peer_remove"),
    command<&jobs_list, std::vector<VaultJob>>("jobs_list"),
    command<&job_run, JobStarted>("job_run"),
    command<&run_get, JobRun>("run_get"),
    command<&rules_get>("rules_get"),
    command<&rules_put>("rules_put"),
};
}  // namespace

// The table has static storage, so the rows stay valid for as long as the program runs.
CommandRows admin_command_rows() noexcept { return admin_rows; }

}  // namespace nimbrel::app::commands
