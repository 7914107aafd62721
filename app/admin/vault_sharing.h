#pragma once
// The sharing routes of a vault on its server, one typed call each: its members and
// invitations, an invitation made, a member's role set or taken away, and a vault of another
// server kept on one's own as a member. Each names its method and route once and hands back
// the server's answer, or its error as api_send describes it.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/admin/server_admin.h"
#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::admin {

Answer vault_members(SharedState state, VaultTarget vault);  // GET /vaults/{id}/members
Answer vault_invites(SharedState state, VaultTarget vault);  // GET /vaults/{id}/invites
// POST /vaults/{id}/invites {mode, role}.
Answer create_invite(SharedState state, VaultTarget vault, std::string mode, std::string role);
// PUT /vaults/{id}/members/{user} {role}, or DELETE there for the role "none". The user id is
// one path segment, percent-encoded here; "." and ".." are refused by the caller.
runtime::asio::awaitable<Result<void, ShellError>> set_member_role(SharedState state, VaultTarget vault,
                                                                   std::string user, std::string role);
// POST /me/member-vaults {ownerServer, vault} on `own_server`.
runtime::asio::awaitable<Result<void, ShellError>> add_member_vault(SharedState state, std::string own_server,
                                                                    std::string owner_server, std::string vault_id);

}  // namespace nimbrel::app::admin
