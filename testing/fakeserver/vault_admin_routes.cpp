// The account and vault administration routes.
#include "testing/fakeserver/vault_admin_routes.h"

#include <algorithm>
#include <chrono>

#include "platform/codec/rfc3339.h"
#include "platform/codec/ulid.h"
#include "libs/vaultstore/vault_templates.h"
#include "platform/yaml/emitter.h"
#include "testing/fakeserver/auth_routes.h"
#include "testing/fakeserver/request_checks.h"
#include "testing/fakeserver/vault_routes.h"

namespace nimbrel::fakeserver {

namespace {

using admin_json = nlohmann::json;

const char* role_text(Role role) {
  switch (role) {
    case Role::view: return "view";
    case Role::edit: return "edit";
    case Role::owner: return "owner";
  }
  return "view";
}

// Not the full inverse of role_text: "owner" gives none, so neither an invite nor a member change
// can hand out ownership.
std::optional<Role> role_of_text(std::string_view text) {
  if (text == "view") return Role::view;
  if (text == "edit") return Role::edit;
  return std::nullopt;
}

// Gives "ada@" followed by the server's id for a user named ada. An id the model does not know is
// used in place of the name.
std::string public_user_id(const Model& m, const VaultAdmin& admin, const std::string& id) {
  const auto it = m.users.find(id);
  return (it == m.users.end() ? id : it->second.name) + "@" + admin.server_id;
}

// The model's user id of a "{name}@{serverId}" text of this server; none otherwise.
std::optional<std::string> user_of(const Model& m, const VaultAdmin& admin, std::string_view text) {
  // Splitting at the last "@" allows a name that itself holds one: "a@b@" plus the server's id
  // names the user "a@b".
  const auto at = text.rfind('@');
  if (at == std::string_view::npos || text.substr(at + 1) != admin.server_id) return std::nullopt;
  const std::string_view name = text.substr(0, at);
  for (const auto& [id, user] : m.users) {
    if (user.name == name) return id;
  }
  return std::nullopt;
}

// The first member with the owner role, or an empty string when there is none.
std::string owner_of(const Vault& vault) {
  for (const auto& [user, role] : vault.members) {
    if (role == Role::owner) return user;
  }
  return {};
}

// One vault as a given member sees it. An owner's via is "owner" whatever the table says; for
// others the table's entry for the vault applies, or "member" without one.
admin_json membership(const Model& m, const VaultAdmin& admin, const Vault& vault, Role role) {
  const auto via = admin.via.find(vault.id);
  return admin_json{{"id", vault.id},
              {"name", vault.name},
              {"role", role_text(role)},
              {"via", role == Role::owner ? "owner" : via == admin.via.end() ? "member" : via->second},
              {"home", {{"serverId", admin.server_id}, {"name", admin.server_name}}},
              {"owner", public_user_id(m, admin, owner_of(vault))},
              {"replica", false},
              {"detached", false}};
}

// An empty result means the 400 has already been written, so the caller only has to return.
std::optional<std::string> text_field(const admin_json& body, const char* key, Response& res) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) {
    write_error(res, 400, "bad_request", std::string("missing ") + key);
    return std::nullopt;
  }
  return it->get<std::string>();
}

// A new vault's first file, as a server writes it: the marker a copy's folder check reads.
std::string vault_marker(const Model& m, const VaultAdmin& admin, const Vault& vault) {
  yaml::Mapping home{{"serverId", admin.server_id}, {"name", admin.server_name}};
  yaml::Mapping top{{"id", vault.id},
                    {"name", vault.name},
                    {"home", yaml::Value(std::move(home))},
                    {"owner", public_user_id(m, admin, owner_of(vault))}};
  // Names go through the emitter, not string joining, so characters with a meaning in YAML
  // survive. If emitting fails, the marker is empty text.
  auto text = yaml::emit(yaml::Value(std::move(top)));
  return text ? *text : std::string();
}

std::string time_text(std::chrono::system_clock::time_point at) { return codec::format_rfc3339(codec::UtcTime(at)); }

constexpr auto invite_lifetime = std::chrono::hours(24 * 7);

// The address the inviter reached this server at, which the invited person can reach too
// (a fixed port, a tunnel's address); the server's own when the Host header is not a plain
// host and port.
std::string reached_at(const FakeServer& s, const Request& req) {
  const std::string host = req.header("host");
  const bool plain = !host.empty() && host.size() <= 255 && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == ':' || c == '[' || c == ']';
  });
  return plain ? "http://" + host : s.url();
}

}  // namespace

// The reference is meant for use inside f, while with_model is running; do not keep it afterwards.
void with_vault_admin(FakeServer& server, const std::function<void(VaultAdmin&)>& f) {
  server.with_model([&](Model&) { f(server.extension<VaultAdmin>()); });
}

void install_vault_admin_routes(FakeServer& s) {
  s.on("GET", "/api/v1/auth/me", [&s](const Request& req, Response& res) {
    auto caller = s.authorize(req, res);
    if (!caller) return;
    s.with_model([&](Model& m) {
      const VaultAdmin& admin = s.extension<VaultAdmin>();
      // Starts as an explicit array so that a caller without vaults gets [] and not null.
      admin_json vaults = admin_json::array();
      for (const auto& [id, vault] : m.vaults) {
        const auto role = vault.members.find(caller->user_id);
        if (role != vault.members.end()) vaults.push_back(membership(m, admin, vault, role->second));
      }
      admin_json answer{{"device", {{"id", caller->device_id}}}, {"vaults", std::move(vaults)}};
      // The key is left out altogether until a test sets a value, which differs from sending
      // false.
      if (admin.allow_user_providers) answer["allowUserProviders"] = *admin.allow_user_providers;
      res.json(200, answer.dump());
    });
  });

  s.on("POST", "/api/v1/vaults", [&s](const Request& req, Response& res) {
    auto caller = s.authorize(req, res);
    if (!caller) return;
    auto body = body_object(req, res);
    if (!body) return;
    auto name = text_field(*body, "name", res);
    if (!name) return;
    s.with_model([&](Model& m) {
      VaultAdmin& admin = s.extension<VaultAdmin>();
      const std::string id = m.add_vault(*name, caller->user_id);
      // The vault must exist first, since the marker quotes its id and looks up its owner among
      // the members. Written before any template file, it is the vault's first change.
      m.put_bytes(id, ".nimbrel/vault.yaml", vault_marker(m, admin, m.vault(id)), origin_of(*caller));
      // The template is optional, and a value that is not a string is ignored without an error.
      // The chosen name is also kept by vault id in the extension.
      if (const auto t = body->find("template"); t != body->end() && t->is_string()) {
        admin.templates[id] = *t;
        // The new vault starts with the template's files, as the real server fills it.
        for (const vaultstore::TemplateFile& file : vaultstore::template_files(t->get<std::string>())) {
          m.put_bytes(id, std::string(file.path), file.content, origin_of(*caller));
        }
      }
      res.json(200, membership(m, admin, m.vault(id), Role::owner).dump());
    });
  });

  s.on("POST", "/api/v1/me/member-vaults", [&s](const Request& req, Response& res) {
    auto caller = s.authorize(req, res);
    if (!caller) return;
    auto body = body_object(req, res);
    if (!body) return;
    // The body is only recorded, in arrival order; nothing in the model's vaults or members
    // changes.
    s.with_model([&](Model&) { s.extension<VaultAdmin>().member_vaults.push_back(*body); });
    res.json(200, "{}");
  });

  s.on("GET", "/api/v1/vaults/([^/]+)/members", [&s](const Request& req, Response& res) {
    auto caller = s.authorize(req, res);
    if (!caller) return;
    s.with_model([&](Model& m) {
      // Any member may list the members, while the invite and member-change handlers below ask for
      // the owner role. On null the response has been dealt with, so the handler just returns.
      Vault* vault = member_vault(m, *caller, req.captures[0], Role::view, res);
      if (!vault) return;
      const VaultAdmin& admin = s.extension<VaultAdmin>();
      admin_json members = admin_json::array();
      for (const auto& [user, role] : vault->members) {
        const auto via = admin.via.find(vault->id);
        members.push_back({{"user", public_user_id(m, admin, user)},
                           {"role", role_text(role)},
                           {"via", role == Role::owner ? "owner" : via == admin.via.end() ? "member" : via->second},
                           {"joinedAt", "2024-05-01T10:00:00Z"}});
      }
      res.json(200, members.dump());
    });
  });

  s.on("GET", "/api/v1/vaults/([^/]+)/invites", [&s](const Request& req, Response& res) {
    auto caller = s.authorize(req, res);
    if (!caller) return;
    s.with_model([&](Model& m) {
      Vault* vault = member_vault(m, *caller, req.captures[0], Role::owner, res);
      if (!vault) return;
      // Indexing creates an empty entry for a vault that has no invites yet, so the lookup does
      // not fail.
      const auto& invites = s.extension<VaultAdmin>().invites[vault->id];
      res.json(200, admin_json(invites).dump());
    });
  });

  s.on("POST", "/api/v1/vaults/([^/]+)/invites", [&s](const Request& req, Response& res) {
    auto caller = s.authorize(req, res);
    if (!caller) return;
    auto body = body_object(req, res);
    if (!body) return;
    auto mode = text_field(*body, "mode", res);
    if (!mode) return;
    auto role = text_field(*body, "role", res);
    if (!role) return;
    // Checked before the vault is looked up, so a bad mode or role is 400 even for a vault the
    // caller cannot reach. A role of "owner" is refused here as well.
    if ((*mode != "member" && *mode != "peer") || !role_of_text(*role)) {
      write_error(res, 400, "bad_request", "mode or role not accepted");
      return;
    }
    s.with_model([&](Model& m) {
      Vault* vault = member_vault(m, *caller, req.captures[0], Role::owner, res);
      if (!vault) return;
      VaultAdmin& admin = s.extension<VaultAdmin>();
      // The one id serves three purposes: the invite's id in the list, the token at the end of the
      // link and the key under which the join side finds it.
      const std::string id = codec::Ulid::generate().to_string();
      // Computed once, so both records below carry the same expiry, seven days from now.
      const std::string expires = time_text(std::chrono::system_clock::now() + invite_lifetime);
      // The link is the server's address followed by /join/ and the token, so that the
      // invited person's join step and invite_peek read it; accepting it enrols them and
      // makes them a member.
      admin_json invite{{"id", id},
                  {"mode", *mode},
                  {"role", *role},
                  {"expiresAt", expires},
                  {"url", reached_at(s, req) + "/join/" + id}};
      // The invite is stored twice. This list is what the vault's owner reads back; the FakeAuth
      // entry is looked up by token and adds what someone outside the vault cannot know, such as
      // who invited them and the vault's name. A change to one has to be made in the other.
      admin.invites[vault->id].push_back(invite);
      s.extension<FakeAuth>().invites[id] = admin_json{{"from", public_user_id(m, admin, caller->user_id)},
                                                       {"vault", vault->id},
                                                       {"vaultName", vault->name},
                                                       {"mode", *mode},
                                                       {"role", *role},
                                                       {"expiresAt", expires}};
      res.json(200, invite.dump());
    });
  });

  // The user text is one percent-encoded segment: decoded, it may hold "/".
  const auto member_change = [&s](const Request& req, Response& res, std::optional<Role> role) {
    // Shared by PUT and DELETE: a role sets the member's role, and no role removes the member.
    auto caller = s.authorize(req, res);
    if (!caller) return;
    s.with_model([&](Model& m) {
      Vault* vault = member_vault(m, *caller, req.captures[0], Role::owner, res);
      if (!vault) return;
      const auto user = user_of(m, s.extension<VaultAdmin>(), req.captures[1]);
      // An id of another server, an unknown name and a user outside this vault all give the same
      // 404.
      if (!user || !vault->members.contains(*user)) {
        write_error(res, 404, "not_found", "no such member");
        return;
      }
      // Applies to owners acting on themselves too. Without it, a vault could lose its owner, and
      // these routes have no way to appoint a new one.
      if (vault->members.at(*user) == Role::owner) {
        write_error(res, 403, "forbidden", "the owner's access cannot change");
        return;
      }
      if (role) m.set_member(vault->id, *user, *role);
      else m.remove_member(vault->id, *user);
      res.json(200, R"({"ok":true})");
    });
  };
  // member_change is captured by copy because the handler is called after this function's locals
  // are gone. The server is captured by reference and must outlive its routes.
  s.on("PUT", "/api/v1/vaults/([^/]+)/members/(.+)", [&s, member_change](const Request& req, Response& res) {
    auto body = body_object(req, res);
    if (!body) return;
    auto role = text_field(*body, "role", res);
    if (!role) return;
    // The role is parsed before member_change looks at the token, so an unaccepted role is 400 for
    // any caller.
    const auto parsed = role_of_text(*role);
    if (!parsed) {
      write_error(res, 400, "bad_request", "role not accepted");
      return;
    }
    member_change(req, res, parsed);
  });
  s.on("DELETE", "/api/v1/vaults/([^/]+)/members/(.+)",
       [member_change](const Request& req, Response& res) { member_change(req, res, std::nullopt); });
}

}  // namespace nimbrel::fakeserver
