#pragma once
// The administration routes a server offers its users, one typed call each: the server's
// settings, groups, tunnel peers and the account's devices, and a vault's grants, jobs, runs and agent rules. Each
// call names its method and route once and hands back the server's answer, or its error as
// api_send describes it. Identifiers that go into a route are checked by the caller (one path
// segment each, check_path_segment); server addresses come normalised.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::admin {

using Answer = runtime::asio::awaitable<Result<nlohmann::json, ShellError>>;

// A vault on the server of its record: that URL (not normalised again) and the id's
// upper-case text.
struct VaultTarget {
  std::string server;
  std::string id;
};
// bad_request "not a vault id: {text}", or not_found "no vault {ID}".
Result<VaultTarget, ShellError> vault_target(AppState& state, std::string_view vault);

// The seven rule sets the server keeps per vault; bad_request "not a rule set: {name}".
Result<std::string_view, ShellError> rule_set_name(std::string_view name);

// ---- the server's own ----

Answer server_settings(SharedState state, std::string server);                        // GET /settings
Answer put_server_settings(SharedState state, std::string server, nlohmann::json settings);  // PUT /settings
Answer server_groups(SharedState state, std::string server);                          // GET /groups
Answer tunnel_status(SharedState state, std::string server);                          // GET /tunnel/status
// POST /tunnel/peers {id, kind, publicKey: ""}; `kind` is "device" or "server".
Answer add_tunnel_peer(SharedState state, std::string server, std::string id, std::string kind);
// DELETE /tunnel/peers/{id}; whatever the server answered.
runtime::asio::awaitable<Result<void, ShellError>> remove_tunnel_peer(SharedState state, std::string server,
                                                                      std::string id);

// The account's devices on the server: GET /devices; DELETE /devices/{device} (whatever the
// server answered); POST /devices/{device}/dav-token. The device id is one path segment.
Answer server_devices(SharedState state, std::string server);
runtime::asio::awaitable<Result<void, ShellError>> revoke_device(SharedState state, std::string server,
                                                                 std::string device);
Answer device_dav_token(SharedState state, std::string server, std::string device);

// ---- a vault's ----

Answer vault_grants(SharedState state, VaultTarget vault);                  // GET /vaults/{id}/grants
Answer vault_jobs(SharedState state, VaultTarget vault);                    // GET /vaults/{id}/jobs
Answer run_job(SharedState state, VaultTarget vault, std::string name);     // POST /vaults/{id}/jobs/{name}/run
Answer job_run(SharedState state, VaultTarget vault, std::string run_id);   // GET /jobs/runs/{run} on the vault's server
// The rule set's text (GET /vaults/{id}/agent/rules/{rule}): "" when the server has none (404),
// other bytes than UTF-8 replaced.
runtime::asio::awaitable<Result<std::string, ShellError>> rule_text(SharedState state, VaultTarget vault,
                                                                    std::string_view rule);
// PUT of the text as Markdown.
runtime::asio::awaitable<Result<void, ShellError>> put_rule_text(SharedState state, VaultTarget vault,
                                                                 std::string_view rule, std::string text);

}  // namespace nimbrel::app::admin
