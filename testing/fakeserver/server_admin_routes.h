#pragma once
// What a server keeps for its administrators, below /api/v1 (Bearer on every route):
// POST auth/logout (ends the caller's token); DELETE devices/{id} and POST
// devices/{id}/dav-token for a device of the caller's user (404 otherwise); GET|PUT settings;
// GET groups; GET vaults/{v}/grants; GET tunnel/status; POST tunnel/peers {id, kind,
// publicKey}; DELETE tunnel/peers/{id}; GET vaults/{v}/jobs; POST vaults/{v}/jobs/{name}/run
// (a run id back); GET jobs/runs/{id}; GET|PUT vaults/{v}/agent/rules/{name} (text; GET 404
// when none is stored). Vault routes answer 404 for a non-member.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fakeserver/fake_server.h"

namespace nimbrel::fakeserver {

struct ServerAdmin {
  nlohmann::json settings = nlohmann::json::object();
  nlohmann::json groups = nlohmann::json::array();
  std::map<std::string, nlohmann::json> peers;              // by peer id: the body that added it
  std::map<std::string, nlohmann::json> runs;               // by run id
  std::map<std::string, std::string> rules;                 // "{vault}/{name}" -> text
  std::map<std::string, std::string> rule_content_types;    // the content type of the last PUT
  std::vector<std::string> dav_tokens;                      // device ids a DAV token went to
  int logouts = 0;
};

// POST tunnel/peers as the administration commands use it: the body stored under its id.
void add_admin_tunnel_peer(FakeServer& server, const Request& req, Response& res);

// Reads or changes the administration state under the model's lock.
void with_server_admin(FakeServer& server, const std::function<void(ServerAdmin&)>& f);

}  // namespace nimbrel::fakeserver
