#include "app/commands/admin_commands.h"

#include <algorithm>
#include <array>

#include "app/state/app_state.h"
#include "app/commands/command_row.h"
#include "app/commands/server_url.h"
#include "app/records/ids.h"
#include "app/server_access/server_api.h"
#include "app/vaults/vault_lookup.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app::commands {

namespace {

constexpr std::array<std::string_view, 7> rule_sets = {"system", "ingest", "delegated", "brief",
                                                       "lint",   "chat",   "index"};

asio::awaitable<Result<nlohmann::json, ShellError>> server_get(SharedState state, std::string server,
                                                               std::string path) {
  auto url = normalize_server_url(server);
  if (!url) co_return fail(std::move(url.error()));
  co_return co_await admin_call(std::move(state), std::move(*url), std::move(path));
}

// The rule's request for the vault's server, after the vault and the name are checked.
asio::awaitable<Result<http::Request, ShellError>> rule_request(SharedState state, std::string_view vault,
                                                                std::string_view name, std::string method) {
  auto target = admin_vault_server(*state, vault);
  if (!target) co_return fail(std::move(target.error()));
  auto rule = rule_set_name(name);
  if (!rule) co_return fail(std::move(rule.error()));
  std::string path = "/vaults/" + target->second + "/agent/rules/" + std::string(*rule);
  co_return co_await api_request(std::move(state), target->first, std::move(method), std::move(path));
}

}  // namespace

asio::awaitable<Result<nlohmann::json, ShellError>> admin_call(SharedState state, std::string url, std::string path) {
  co_return co_await api_send(std::move(state), std::move(url), "GET", std::move(path));
}

Result<std::pair<std::string, std::string>, ShellError> admin_vault_server(AppState& state, std::string_view vault) {
  auto id = parse_vault_id(vault);
  if (!id) return fail(std::move(id.error()));
  auto record = vault_record(state, *id);
  if (!record) return fail(std::move(record.error()));
  return std::pair{std::move(record->server), id->to_string()};
}

Result<std::string_view, ShellError> rule_set_name(std::string_view name) {
  for (std::string_view known : rule_sets) {
    if (known == name) return known;
  }
  return fail(ShellError::bad_request("not a rule set: " + std::string(name)));
}

asio::awaitable<Result<nlohmann::json, ShellError>> settings_get(SharedState state, admin_args::ServerArgs args) {
  co_return co_await server_get(std::move(state), std::move(args.server), "/settings");
}

asio::awaitable<Result<nlohmann::json, ShellError>> settings_put(SharedState state, admin_args::SettingsArgs args) {
  auto url = normalize_server_url(args.server);
  if (!url) co_return fail(std::move(url.error()));
  co_return co_await api_send(std::move(state), std::move(*url), "PUT", "/settings", std::move(args.settings));
}

asio::awaitable<Result<nlohmann::json, ShellError>> groups_list(SharedState state, admin_args::ServerArgs args) {
  co_return co_await server_get(std::move(state), std::move(args.server), "/groups");
}

asio::awaitable<Result<nlohmann::json, ShellError>> grants_list(SharedState state, VaultArgs args) {
  auto target = admin_vault_server(*state, args.vault);
  if (!target) co_return fail(std::move(target.error()));
  co_return co_await admin_call(std::move(state), target->first, "/vaults/" + target->second + "/grants");
}

asio::awaitable<Result<nlohmann::json, ShellError>> tunnel_status(SharedState state, admin_args::ServerArgs args) {
  co_return co_await server_get(std::move(state), std::move(args.server), "/tunnel/status");
}

asio::awaitable<Result<nlohmann::json, ShellError>> tunnel_peer_add(SharedState state, admin_args::PeerAddArgs args) {
  if (args.kind != "device" && args.kind != "server") {
    co_return fail(ShellError::bad_request("kind is device or server"));
  }
  auto id = check_path_segment("peer id", args.id);
  if (!id) co_return fail(std::move(id.error()));
  nlohmann::json body{{"id", *id}, {"kind", args.kind}, {"publicKey", ""}};
  auto url = normalize_server_url(args.server);
  if (!url) co_return fail(std::move(url.error()));
  co_return co_await api_send(std::move(state), std::move(*url), "POST", "/tunnel/peers", std::move(body));
}

asio::awaitable<Result<nlohmann::json, ShellError>> tunnel_peer_remove(SharedState state,
                                                                       admin_args::PeerRemoveArgs args) {
  auto id = check_path_segment("peer id", args.id);
  if (!id) co_return fail(std::move(id.error()));
  auto url = normalize_server_url(args.server);
  if (!url) co_return fail(std::move(url.error()));
  auto answer = co_await api_send(std::move(state), std::move(*url), "DELETE", "/tunnel/peers/" + *id);
  if (!answer) co_return fail(std::move(answer.error()));
  co_return nlohmann::json::object();
}

asio::awaitable<Result<nlohmann::json, ShellError>> jobs_list(SharedState state, VaultArgs args) {
  auto target = admin_vault_server(*state, args.vault);
  if (!target) co_return fail(std::move(target.error()));
  co_return co_await admin_call(std::move(state), target->first, "/vaults/" + target->second + "/jobs");
}

asio::awaitable<Result<nlohmann::json, ShellError>> job_run(SharedState state, admin_args::JobArgs args) {
  auto target = admin_vault_server(*state, args.vault);
  if (!target) co_return fail(std::move(target.error()));
  auto name = check_path_segment("job name", args.name);
  if (!name) co_return fail(std::move(name.error()));
  std::string path = "/vaults/" + target->second + "/jobs/" + *name + "/run";
  co_return co_await api_send(std::move(state), target->first, "POST", std::move(path));
}

asio::awaitable<Result<nlohmann::json, ShellError>> run_get(SharedState state, admin_args::RunArgs args) {
  auto target = admin_vault_server(*state, args.vault);
  if (!target) co_return fail(std::move(target.error()));
  auto run = check_path_segment("run id", args.run_id);
  if (!run) co_return fail(std::move(run.error()));
  co_return co_await admin_call(std::move(state), target->first, "/jobs/runs/" + *run);
}

asio::awaitable<Result<nlohmann::json, ShellError>> rules_get(SharedState state, admin_args::RuleArgs args) {
  const http::Client client = state->http;
  auto request = co_await rule_request(std::move(state), args.vault, args.name, "GET");
  if (!request) co_return fail(std::move(request.error()));
  auto answer = co_await client.send(std::move(*request));
  if (!answer) co_return fail(server_unreachable(answer.error()));
  if (answer->status == 404) co_return nlohmann::json{{"text", ""}};
  std::string text = unicode::decode_utf8_lossy(answer->body);
  if (answer->status < 200 || answer->status > 299) {
    co_return fail(error_from_response(static_cast<std::uint16_t>(answer->status), text));
  }
  co_return nlohmann::json{{"text", std::move(text)}};
}

asio::awaitable<Result<nlohmann::json, ShellError>> rules_put(SharedState state, admin_args::RulePutArgs args) {
  const http::Client client = state->http;
  auto request = co_await rule_request(std::move(state), args.vault, args.name, "PUT");
  if (!request) co_return fail(std::move(request.error()));
  request->header("content-type", "text/markdown");
  request->set_body(std::move(args.text));
  auto answer = co_await request_json(client, std::move(*request));
  if (!answer) co_return fail(std::move(answer.error()));
  co_return nlohmann::json::object();
}

namespace {
constexpr CommandRow admin_rows[] = {
    command<&settings_get>("settings_get"),
    command<&settings_put>("settings_put"),
    command<&groups_list>("groups_list"),
    command<&grants_list>("grants_list"),
    command<&tunnel_status>("tunnel_status"),
    command<&tunnel_peer_add>("tunnel_peer_add"),
    command<&tunnel_peer_remove>("tunnel_peer_remove"),
    command<&jobs_list>("jobs_list"),
    command<&job_run>("job_run"),
    command<&run_get>("run_get"),
    command<&rules_get>("rules_get"),
    command<&rules_put>("rules_put"),
};
}  // namespace

CommandRows admin_command_rows() noexcept { return admin_rows; }

}  // namespace nimbrel::app::commands
