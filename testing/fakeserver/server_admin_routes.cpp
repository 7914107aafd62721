/*
 * Serves the administration routes from a ServerAdmin extension kept on the server, next to the
 * model's devices and vaults. Handlers go through admin_authorized, which settles the caller first
 * and then runs the handler inside with_model, so its checks and changes happen in one step. Vault
 * routes also ask member_vault for a role before they touch any state. Jobs and the tunnel are
 * only records: starting a run or adding a peer stores an entry and sets nothing going.
 */
#include "testing/fakeserver/server_admin_routes.h"

namespace nimbrel::fakeserver {

namespace {

// The device when it belongs to the caller's user; a 404 otherwise.
const Device* admin_own_device(const Model& m, const Caller& caller, const std::string& id, Response& res) {
  const auto device = m.devices.find(id);
  // A device of another user gets the same 404 as an unknown id, so the answer does not reveal
  // that it exists.
  if (device == m.devices.end() || device->second.user_id != caller.user_id) {
    write_error(res, 404, "not_found", "no such device", "{}");
    return nullptr;
  }
  // The pointer leads into the model's map: use it within the same with_model call and not after
  // the device is erased.
  return &device->second;
}

// Runs `f` with the model and the administration state once the caller is known.
void admin_authorized(FakeServer& server, const Request& req, Response& res,
                const std::function<void(Model&, ServerAdmin&, const Caller&)>& f) {
  auto caller = server.authorize(req, res);
  // Nothing is written here, so the response stays as authorize left it.
  if (!caller) return;
  server.with_model([&](Model& m) { f(m, server.extension<ServerAdmin>(), *caller); });
}

// Accepts any JSON value, including arrays and numbers, so a caller that needs an object must
// check for it. An empty body is not JSON and gets the 400.
std::optional<nlohmann::json> admin_json_body(const Request& req, Response& res) {
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded()) {
    write_error(res, 400, "bad_request", "the body is not JSON", "{}");
    return std::nullopt;
  }
  return body;
}

void install_device_admin(FakeServer& s) {
  s.on("POST", "/api/v1/auth/logout", [&s](const Request& req, Response& res) {
    admin_authorized(s, req, res, [&](Model& m, ServerAdmin& admin, const Caller& caller) {
      m.revoke_token(caller.token);
      ++admin.logouts;
      res.json(200, "{}");
    });
  });
  s.on("DELETE", "/api/v1/devices/([^/]+)", [&s](const Request& req, Response& res) {
    admin_authorized(s, req, res, [&](Model& m, ServerAdmin&, const Caller& caller) {
      if (!admin_own_device(m, caller, req.captures[0], res)) return;
      // Both calls take the id from the request, since the erase ends the life of the device that
      // was looked up.
      m.revoke_device_tokens(req.captures[0]);
      m.devices.erase(req.captures[0]);
      res.json(200, R"({"revoked":true})");
    });
  });
  s.on("POST", "/api/v1/devices/([^/]+)/dav-token", [&s](const Request& req, Response& res) {
    admin_authorized(s, req, res, [&](Model& m, ServerAdmin& admin, const Caller& caller) {
      const Device* device = admin_own_device(m, caller, req.captures[0], res);
      if (!device) return;
      // The token is derived from the device id: device d1 gets dav_d1 every time. Each request
      // still adds an entry, so repeated requests can be counted.
      admin.dav_tokens.push_back(device->id);
      res.json(200, nlohmann::json{{"device", device->id}, {"token", "dav_" + device->id}, {"user", caller.user_id}}
                        .dump());
    });
  });
}

}  // namespace

// Stands outside the unnamed namespace because the header declares it; the POST route below calls
// it as well.
void add_admin_tunnel_peer(FakeServer& s, const Request& req, Response& res) {
  admin_authorized(s, req, res, [&](Model&, ServerAdmin& admin, const Caller&) {
    auto body = admin_json_body(req, res);
    if (!body) return;
    // The order matters: indexing a value that is not an object throws, and indexing a missing key
    // would insert a null into the body.
    if (!body->is_object() || !body->contains("id") || !(*body)["id"].is_string()) {
      write_error(res, 400, "bad_request", "a peer needs an id", "{}");
      return;
    }
    // A peer sent again under the same id replaces the earlier one. The other fields are stored
    // unchecked.
    admin.peers[(*body)["id"].get<std::string>()] = *body;
    res.json(200, nlohmann::json{{"peer", *body}}.dump());
  });
}

namespace {

void install_settings_and_tunnel(FakeServer& s) {
  s.on("GET", "/api/v1/settings", [&s](const Request& req, Response& res) {
    admin_authorized(s, req, res, [&](Model&, ServerAdmin& admin, const Caller&) { res.json(200, admin.settings.dump()); });
  });
  s.on("PUT", "/api/v1/settings", [&s](const Request& req, Response& res) {
    admin_authorized(s, req, res, [&](Model&, ServerAdmin& admin, const Caller&) {
      auto body = admin_json_body(req, res);
      if (!body) return;
      // The settings are replaced whole, not merged: after {"a":1}, a PUT of {"b":2} leaves only
      // b.
      admin.settings = std::move(*body);
      res.json(200, admin.settings.dump());
    });
  });
  s.on("GET", "/api/v1/groups", [&s](const Request& req, Response& res) {
    admin_authorized(s, req, res, [&](Model&, ServerAdmin& admin, const Caller&) { res.json(200, admin.groups.dump()); });
  });
  s.on("GET", "/api/v1/tunnel/status", [&s](const Request& req, Response& res) {
    admin_authorized(s, req, res, [&](Model&, ServerAdmin& admin, const Caller&) {
      nlohmann::json peers = nlohmann::json::array();
      // The peers come out in the order of their ids, not in the order they were added.
      for (const auto& [id, peer] : admin.peers) peers.push_back(peer);
      res.json(200, nlohmann::json{{"running", false}, {"peers", peers}}.dump());
    });
  });
  s.on("POST", "/api/v1/tunnel/peers", [&s](const Request& req, Response& res) { add_admin_tunnel_peer(s, req, res); });
  s.on("DELETE", "/api/v1/tunnel/peers/([^/]+)", [&s](const Request& req, Response& res) {
    admin_authorized(s, req, res, [&](Model&, ServerAdmin& admin, const Caller&) {
      // erase returns the number of entries removed, so deleting the same peer twice gives a 404
      // the second time.
      if (admin.peers.erase(req.captures[0]) == 0) {
        write_error(res, 404, "not_found", "no such peer", "{}");
        return;
      }
      res.json(200, "");
    });
  });
}

void install_vault_admin(FakeServer& s) {
  s.on("GET", "/api/v1/vaults/([^/]+)/grants", [&s](const Request& req, Response& res) {
    admin_authorized(s, req, res, [&](Model& m, ServerAdmin&, const Caller& caller) {
      const Vault* vault = member_vault(m, caller, req.captures[0], Role::view, res);
      if (!vault) return;
      nlohmann::json grants = nlohmann::json::array();
      // Each member yields one entry with an empty prefix; the role is not part of it.
      for (const auto& [user, role] : vault->members) grants.push_back({{"user", user}, {"prefix", ""}});
      res.json(200, grants.dump());
    });
  });
  s.on("GET", "/api/v1/vaults/([^/]+)/jobs", [&s](const Request& req, Response& res) {
    admin_authorized(s, req, res, [&](Model& m, ServerAdmin&, const Caller& caller) {
      if (!member_vault(m, caller, req.captures[0], Role::view, res)) return;
      // The list is the same for every vault, and the run route below does not compare its job
      // name with it.
      res.json(200, R"([{"name":"ingest","rules":"ingest.md"},{"name":"lint","rules":"lint.md"}])");
    });
  });
  s.on("POST", "/api/v1/vaults/([^/]+)/jobs/([^/]+)/run", [&s](const Request& req, Response& res) {
    admin_authorized(s, req, res, [&](Model& m, ServerAdmin& admin, const Caller& caller) {
      if (!member_vault(m, caller, req.captures[0], Role::edit, res)) return;
      if (!req.body.empty()) {
        write_error(res, 400, "bad_request", "a run request has no body", "{}");
        return;
      }
      // Numbers run across all vaults: with two runs stored, the next is run-3. This relies on
      // runs not being removed, or a later id could repeat and overwrite an entry.
      const std::string run = "run-" + std::to_string(admin.runs.size() + 1);
      // No route moves a run on from queued; another status has to be set through
      // with_server_admin.
      admin.runs[run] = {{"id", run}, {"name", req.captures[1]}, {"status", "queued"}, {"vault", req.captures[0]}};
      res.json(200, nlohmann::json{{"run", run}}.dump());
    });
  });
  s.on("GET", "/api/v1/jobs/runs/([^/]+)", [&s](const Request& req, Response& res) {
    admin_authorized(s, req, res, [&](Model&, ServerAdmin& admin, const Caller&) {
      const auto run = admin.runs.find(req.captures[0]);
      if (run == admin.runs.end()) {
        write_error(res, 404, "not_found", "no such run", "{}");
        return;
      }
      res.json(200, run->second.dump());
    });
  });
  s.on("GET", "/api/v1/vaults/([^/]+)/agent/rules/([^/]+)", [&s](const Request& req, Response& res) {
    admin_authorized(s, req, res, [&](Model& m, ServerAdmin& admin, const Caller& caller) {
      if (!member_vault(m, caller, req.captures[0], Role::view, res)) return;
      // The same key that the PUT below writes, for example v1/lint.md.
      const auto rule = admin.rules.find(req.captures[0] + "/" + req.captures[1]);
      if (rule == admin.rules.end()) {
        write_error(res, 404, "not_found", "no such rule text", "{}");
        return;
      }
      res.status = 200;
      // The type is fixed; the one sent with the PUT is only kept in rule_content_types.
      res.content_type = "text/markdown";
      res.body = rule->second;
    });
  });
  s.on("PUT", "/api/v1/vaults/([^/]+)/agent/rules/([^/]+)", [&s](const Request& req, Response& res) {
    admin_authorized(s, req, res, [&](Model& m, ServerAdmin& admin, const Caller& caller) {
      // Writing a rule takes the owner role, while reading one takes only view.
      if (!member_vault(m, caller, req.captures[0], Role::owner, res)) return;
      const std::string key = req.captures[0] + "/" + req.captures[1];
      // The body is stored as it came, even when empty; a later GET then finds it and answers 200.
      admin.rules[key] = req.body;
      admin.rule_content_types[key] = req.header("content-type");
      res.status = 204;
    });
  });
}

}  // namespace

// The reference given to `f` is meant for use during the call only, while with_model is running.
void with_server_admin(FakeServer& server, const std::function<void(ServerAdmin&)>& f) {
  server.with_model([&](Model&) { f(server.extension<ServerAdmin>()); });
}

void install_server_admin_routes(FakeServer& s) {
  install_device_admin(s);
  install_settings_and_tunnel(s);
  install_vault_admin(s);
}

}  // namespace nimbrel::fakeserver
