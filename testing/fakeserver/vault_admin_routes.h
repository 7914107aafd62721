#pragma once
// The account and vault administration routes: GET /api/v1/auth/me, POST /api/v1/vaults,
// POST /api/v1/me/member-vaults, and below /api/v1/vaults/{vault}/ GET members, GET|POST
// invites, PUT|DELETE members/{user}. A user id is "{name}@{serverId}". A new invite's `url`
// is "{the address the inviter reached}/join/{id}", and the invitation behind it answers GET
// /invites/{id} with {from, vault, vaultName, mode, role, expiresAt}; accepting it makes the
// account a member with that role and marks the invite `usedBy`.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fakeserver/fake_server.h"

namespace nimbrel::fakeserver {

struct VaultAdmin {
  std::string server_id = "01HZX3Q7N7B0V5Y8K4W2C6M9SV";  // this server's id in user ids and `home`
  std::string server_name = "home";
  std::optional<bool> allow_user_providers;  // none: /auth/me carries no such key
  // Vault id -> how the account holds it when not as owner: "member" (default) or "peer".
  std::map<std::string, std::string> via;
  std::map<std::string, std::vector<nlohmann::json>> invites;  // by vault id
  std::vector<nlohmann::json> member_vaults;  // the bodies of POST /me/member-vaults
  std::map<std::string, std::string> templates;  // vault id -> the template it was made from
};

// Reads or changes the administration state under the model's lock.
void with_vault_admin(FakeServer& server, const std::function<void(VaultAdmin&)>& f);

}  // namespace nimbrel::fakeserver
