/*
 * Sends the requests that share a vault, each through api_send, with paths built on the vault's
 * id. Reads and new invitations return the server's JSON; changes to a membership return only
 * success or the error.
 */
#include "app/admin/vault_sharing.h"

#include <utility>

#include "app/server_access/server_api.h"
#include "platform/codec/percent.h"

namespace nimbrel::app::admin {
namespace {

namespace asio = runtime::asio;

std::string vault_path(const VaultTarget& vault) { return "/vaults/" + vault.id; }

}  // namespace

Answer vault_members(SharedState state, VaultTarget vault) {
  co_return co_await api_send(std::move(state), std::move(vault.server), "GET", vault_path(vault) + "/members");
}

Answer vault_invites(SharedState state, VaultTarget vault) {
  co_return co_await api_send(std::move(state), std::move(vault.server), "GET", vault_path(vault) + "/invites");
}

Answer create_invite(SharedState state, VaultTarget vault, std::string mode, std::string role) {
  nlohmann::json body{{"mode", std::move(mode)}, {"role", std::move(role)}};
  co_return co_await api_send(std::move(state), std::move(vault.server), "POST", vault_path(vault) + "/invites",
                              std::move(body));
}

asio::awaitable<Result<void, ShellError>> set_member_role(SharedState state, VaultTarget vault, std::string user,
                                                          std::string role) {
  // Both branches use this path. Encoding keeps the user id within one segment: `a/b` becomes
  // `a%2Fb` and cannot reach another route.
  const std::string path = vault_path(vault) + "/members/" + codec::percent_encode_path_segment(user);
  // A placeholder that either branch overwrites before it is read.
  Result<nlohmann::json, ShellError> answer = nlohmann::json();
  // Only the exact text "none" removes the member; any other, "None" included, is sent as a role.
  if (role == "none") {
    answer = co_await api_send(std::move(state), std::move(vault.server), "DELETE", path);
  } else {
    nlohmann::json body{{"role", std::move(role)}};
    answer = co_await api_send(std::move(state), std::move(vault.server), "PUT", path, std::move(body));
  }
  if (!answer) co_return fail(std::move(answer.error()));
  co_return Result<void, ShellError>();
}

// The request goes to `own_server`, while `owner_server` is merely named in the body. Both are
// plain strings, so swapping them would still compile.
asio::awaitable<Result<void, ShellError>> add_member_vault(SharedState state, std::string own_server,
                                                           std::string owner_server, std::string vault_id) {
  // Keys in byte order: "ownerServer" before "vault", as the body is to be written.
  nlohmann::json body{{"ownerServer", std::move(owner_server)}, {"vault", std::move(vault_id)}};
  auto sent = co_await api_send(std::move(state), std::move(own_server), "POST", "/me/member-vaults", std::move(body));
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Result<void, ShellError>();
}

}  // namespace nimbrel::app::admin
