/*
 * Sends one HTTP request per route call to a server and returns its answer or the error. JSON
 * calls go through api_send; rule texts are not JSON, so their requests are built by rule_request
 * and sent separately. vault_target and rule_set_name run beforehand and turn a caller's text into
 * the target and rule name that the vault calls take. The route calls are coroutines that own
 * their state, server and ids by value, so these outlive each suspension.
 */
#include "app/admin/server_admin.h"

#include <array>
#include <utility>

#include "app/records/ids.h"
#include "app/server_access/server_api.h"
#include "app/vaults/vault_lookup.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app::admin {
namespace {

namespace asio = runtime::asio;

// rule_set_name hands out views of these entries, so they must stay string literals or other text
// that lives as long as the program.
constexpr std::array<std::string_view, 7> rule_sets = {"system", "ingest", "delegated", "brief",
                                                       "lint",   "chat",   "index"};

Answer get(SharedState state, std::string server, std::string path) {
  co_return co_await api_send(std::move(state), std::move(server), "GET", std::move(path));
}

// `vault` and `rule` are only borrowed, so they must live until the request is built. Both callers
// await this at once, with `vault` held in their own frame.
asio::awaitable<Result<http::Request, ShellError>> rule_request(SharedState state, const VaultTarget& vault,
                                                                std::string_view rule, std::string method) {
  std::string path = "/vaults/" + vault.id + "/agent/rules/" + std::string(rule);
  co_return co_await api_request(std::move(state), vault.server, std::move(method), std::move(path));
}

}  // namespace

// Parsing comes before the lookup, so malformed text and an unknown vault give different errors.
// The id is written from the parsed value, not in the caller's spelling.
Result<VaultTarget, ShellError> vault_target(AppState& state, std::string_view vault) {
  auto id = parse_vault_id(vault);
  if (!id) return fail(std::move(id.error()));
  auto record = vault_record(state, *id);
  if (!record) return fail(std::move(record.error()));
  return VaultTarget{std::move(record->server), id->to_string()};
}

// The view returned points into the table, not at `name`, so it stays valid while rule_text or
// put_rule_text is suspended. The match is exact: "Chat" is refused.
Result<std::string_view, ShellError> rule_set_name(std::string_view name) {
  for (std::string_view known : rule_sets) {
    if (known == name) return known;
  }
  return fail(ShellError::bad_request("not a rule set: " + std::string(name)));
}

Answer server_settings(SharedState state, std::string server) {
  co_return co_await get(std::move(state), std::move(server), "/settings");
}

Answer put_server_settings(SharedState state, std::string server, nlohmann::json settings) {
  co_return co_await api_send(std::move(state), std::move(server), "PUT", "/settings", std::move(settings));
}

Answer server_groups(SharedState state, std::string server) {
  co_return co_await get(std::move(state), std::move(server), "/groups");
}

Answer tunnel_status(SharedState state, std::string server) {
  co_return co_await get(std::move(state), std::move(server), "/tunnel/status");
}

Answer add_tunnel_peer(SharedState state, std::string server, std::string id, std::string kind) {
  nlohmann::json body{{"id", std::move(id)}, {"kind", std::move(kind)}, {"publicKey", ""}};
  co_return co_await api_send(std::move(state), std::move(server), "POST", "/tunnel/peers", std::move(body));
}

// On success the JSON answer is dropped and only the fact of success is returned.
asio::awaitable<Result<void, ShellError>> remove_tunnel_peer(SharedState state, std::string server, std::string id) {
  auto answer = co_await api_send(std::move(state), std::move(server), "DELETE", "/tunnel/peers/" + id);
  if (!answer) co_return fail(std::move(answer.error()));
  co_return Result<void, ShellError>();
}

Answer server_devices(SharedState state, std::string server) {
  co_return co_await get(std::move(state), std::move(server), "/devices");
}

asio::awaitable<Result<void, ShellError>> revoke_device(SharedState state, std::string server, std::string device) {
  auto answer = co_await api_send(std::move(state), std::move(server), "DELETE", "/devices/" + device);
  if (!answer) co_return fail(std::move(answer.error()));
  co_return Result<void, ShellError>();
}

Answer device_dav_token(SharedState state, std::string server, std::string device) {
  co_return co_await api_send(std::move(state), std::move(server), "POST", "/devices/" + device + "/dav-token");
}

Answer vault_grants(SharedState state, VaultTarget vault) {
  // Moving `server` out leaves `id` intact, so the order in which the arguments are evaluated does
  // not matter.
  co_return co_await get(std::move(state), std::move(vault.server), "/vaults/" + vault.id + "/grants");
}

Answer vault_jobs(SharedState state, VaultTarget vault) {
  co_return co_await get(std::move(state), std::move(vault.server), "/vaults/" + vault.id + "/jobs");
}

Answer run_job(SharedState state, VaultTarget vault, std::string name) {
  std::string path = "/vaults/" + vault.id + "/jobs/" + name + "/run";
  co_return co_await api_send(std::move(state), std::move(vault.server), "POST", std::move(path));
}

// A run is addressed by its own id alone; the vault only supplies the server.
Answer job_run(SharedState state, VaultTarget vault, std::string run_id) {
  co_return co_await get(std::move(state), std::move(vault.server), "/jobs/runs/" + run_id);
}

asio::awaitable<Result<std::string, ShellError>> rule_text(SharedState state, VaultTarget vault, std::string_view rule) {
  // Taken before `state` is moved into rule_request, after which it can no longer be used here.
  const http::Client client = state->http;
  auto request = co_await rule_request(std::move(state), vault, rule, "GET");
  if (!request) co_return fail(std::move(request.error()));
  auto answer = co_await client.send(std::move(*request));
  if (!answer) co_return fail(server_unreachable(answer.error()));
  // Tested ahead of the range check below, which would report a 404 as an error.
  if (answer->status == 404) co_return std::string();
  // Decoded before the status is judged, because the error is built from the same text.
  std::string text = unicode::decode_utf8_lossy(answer->body);
  // Any status from 200 to 299 succeeds, so a 204 without a body gives an empty text, while a 304
  // is an error.
  if (answer->status < 200 || answer->status > 299) {
    co_return fail(error_from_response(static_cast<std::uint16_t>(answer->status), text));
  }
  co_return text;
}

asio::awaitable<Result<void, ShellError>> put_rule_text(SharedState state, VaultTarget vault, std::string_view rule,
                                                        std::string text) {
  const http::Client client = state->http;
  auto request = co_await rule_request(std::move(state), vault, rule, "PUT");
  if (!request) co_return fail(std::move(request.error()));
  // The body is raw text, not the JSON value api_send takes, so the type and body are set on the
  // request by hand.
  request->header("content-type", "text/markdown");
  request->set_body(std::move(text));
  auto answer = co_await request_json(client, std::move(*request));
  if (!answer) co_return fail(std::move(answer.error()));
  co_return Result<void, ShellError>();
}

}  // namespace nimbrel::app::admin
