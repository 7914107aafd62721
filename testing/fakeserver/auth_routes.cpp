// The routes that get a device onto the server, and their fake-only hooks.
#include "testing/fakeserver/auth_routes.h"

#include <array>
#include <chrono>

#include "libs/contracts/device_cert_text.h"
#include "libs/contracts/key_labels.h"
#include "platform/codec/base64.h"
#include "platform/codec/crockford_base32.h"
#include "platform/codec/rfc3339.h"
#include "platform/crypto/blake3.h"
#include "platform/crypto/ed25519.h"
#include "platform/crypto/random.h"
#include "testing/fakeserver/request_checks.h"
#include "testing/fakeserver/vault_admin_routes.h"

namespace nimbrel::fakeserver {

namespace {

using auth_json = nlohmann::json;

// 18 bytes divide evenly into groups of three, so the random part is 24 characters with no
// padding: "enr_" gives a token of 28.
std::string random_text(std::string_view prefix) {
  return std::string(prefix) + codec::encode_base64url(crypto::random_array<18>());
}

// Serves as the format check for keys as well as the decoder: text that is not base64url, or that
// decodes to anything but 32 bytes, gives nullopt.
std::optional<crypto::Ed25519PublicKey> key_of(const std::string& text) {
  auto bytes = codec::decode_base64url(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  crypto::Ed25519PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// A missing field and one of another type both read as "", so callers need a single test for
// either.
std::string text_of(const auth_json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The certificate names `device_pub` and is signed by the identity key it names (which must
// be `identity_pub` when that is given).
bool cert_valid(const auth_json& cert, const std::string& device_pub, const std::string& identity_pub = {}) {
  if (!cert.is_object()) return false;
  const std::string cert_device = text_of(cert, "devicePub"), cert_identity = text_of(cert, "identityPub");
  // An empty identity in the certificate is refused here, since the optional comparison below does
  // not run for a caller that names no identity.
  if (cert_device != device_pub || cert_identity.empty()) return false;
  if (!identity_pub.empty() && cert_identity != identity_pub) return false;
  // The name must be present as a string but may be empty; it goes into the signed text as it
  // stands.
  const auto name = cert.find("name");
  if (name == cert.end() || !name->is_string()) return false;
  auto issued = codec::parse_rfc3339(text_of(cert, "issued"));
  if (!issued) return false;
  // The text is rebuilt from the fields checked above, so the signature is tested against exactly
  // those values and not against a text the client supplies.
  const std::string text = contracts::device_cert_text(cert_device, cert_identity, name->get<std::string>(), *issued);
  return signature_verifies(cert_identity, text, text_of(cert, "sig"));
}


// Searches all accounts, as they are stored by user id and not by key. The pointer leads into the
// shared container, so use it only within the same with_model call; null means no account has the
// key.
AuthAccount* account_with_identity(FakeAuth& auth, const std::string& identity_pub) {
  for (auto& [id, account] : auth.accounts) {
    if (account.identity_pub == identity_pub) return &account;
  }
  return nullptr;
}

// The device of the account with that key (made when new), a fresh token, and the answer.
void answer_login(FakeAuth& auth, Model& m, const AuthAccount& account, const auth_json& body, Response& res) {
  const std::string device_pub = text_of(body, "devicePub");
  AuthDevice* device = nullptr;
  // The key and the account must both match: the same device key under another account gets a
  // device record of its own.
  for (auto& [id, known] : auth.devices) {
    if (known.user_id == account.user_id && known.device_pub == device_pub) device = &known;
  }
  // The device name is taken only at this first login. A known device that later sends another
  // deviceName keeps the stored one.
  if (!device) {
    const std::string id = m.add_device(account.user_id, text_of(body, "deviceName"));
    device = &(auth.devices[id] = AuthDevice{id, account.user_id, device_pub, text_of(body, "deviceName"), {}});
  }
  // The certificate is replaced at each login, also for a known device. at() throws when the field
  // is missing, so both callers check for it first. The login count includes enrolments and
  // accepted invitations, because enroll answers through here.
  device->cert = body.at("deviceCert").dump();
  ++auth.logins;
  res.json(200, auth_json{{"token", m.issue_token(device->device_id)},
                          {"deviceId", device->device_id},
                          {"user", user_json(account)}}
                    .dump());
}

// Enrolment and acceptance: the certificate must tie devicePub to identityPub; an account
// already known under that key is reused. `then` runs under the same lock once the account
// is known and answered.
void enroll(FakeServer& s, const auth_json& body, std::optional<std::string> username, Response& res,
            const std::function<void(Model&, const AuthAccount&)>& then = {}) {
  // Kept before any check, so tests can also look at the bodies of refused enrolments.
  with_fake_auth(s, [&](FakeAuth& auth, Model&) { auth.enrolment_bodies.push_back(body); });
  const std::string identity_pub = text_of(body, "identityPub"), device_pub = text_of(body, "devicePub");
  // The order matters: `body` is const, and reading a missing key of a const JSON object with []
  // is undefined, so contains() has to come before body["deviceCert"].
  if (!key_of(identity_pub) || !key_of(device_pub) || !body.contains("deviceCert") ||
      !cert_valid(body["deviceCert"], device_pub, identity_pub)) {
    write_error(res, 401, "unauthorized", "the device certificate does not verify");
    return;
  }
  // Lookup, creation and answer share one with_model call, so two requests with the same new
  // identity cannot both find no account and make two.
  s.with_model([&](Model& m) {
    auto& auth = s.extension<FakeAuth>();
    AuthAccount* account = account_with_identity(auth, identity_pub);
    // A known identity keeps its account and username, whatever name this request carries. "guest"
    // is used only for a new account whose caller passed no name.
    if (!account) {
      std::string name = username.value_or("guest");
      const std::string id = m.add_user(name);
      account = &(auth.accounts[id] = AuthAccount{id, std::move(name), identity_pub});
    }
    answer_login(auth, m, *account, body, res);
    // Runs after the 200 answer is written, so a caller that must still refuse has to overwrite
    // that answer.
    if (then) then(m, *account);
  });
}

// An invitation to a vault (made by the vault's invite route) makes the account a member
// with the invited role, and its entry in the vault's list is marked as used.
void take_up_vault_invite(FakeServer& s, Model& m, const std::string& token, const auth_json& offer,
                          const AuthAccount& account) {
  // An offer that names no vault, or one the model does not have, still leaves the caller with an
  // account; only the membership is skipped.
  const std::string vault = text_of(offer, "vault");
  if (vault.empty() || !m.vaults.contains(vault)) return;
  const auto held = m.vaults.at(vault).members.find(account.user_id);
  // An owner keeps that role. Other members get the invited role even when it is the lower one: an
  // edit member who takes up a "view" offer becomes view. Any role text other than "view" gives
  // edit.
  if (held == m.vaults.at(vault).members.end() || held->second != Role::owner) {
    m.set_member(vault, account.user_id, text_of(offer, "role") == "view" ? Role::view : Role::edit);
  }
  VaultAdmin& admin = s.extension<VaultAdmin>();
  for (auto& invite : admin.invites[vault]) {
    if (text_of(invite, "id") == token) invite["usedBy"] = account.username + "@" + admin.server_id;
  }
}

// An invitation whose expiry has passed is gone.
bool expired(const auth_json& offer) {
  // An offer without expiresAt does not expire, and neither does one whose time cannot be parsed.
  // The comparison is strict, so the offer still holds at the exact moment given.
  const std::string at = text_of(offer, "expiresAt");
  if (at.empty()) return false;
  const auto when = codec::parse_rfc3339(at);
  return when && codec::UtcTime(std::chrono::system_clock::now()) > *when;
}

}  // namespace

// The tag is a short mark of the identity key: 3 bytes of its hash are 24 bits, which take 5
// base32 characters, and the first 4 are kept. An account whose identity_pub is not a key, as a
// test may plant, gets an empty tag.
auth_json user_json(const AuthAccount& account) {
  std::string tag;
  if (const auto key = key_of(account.identity_pub)) {
    const auto digest = crypto::blake3(*key);
    tag = codec::encode_crockford_base32(std::span<const std::uint8_t>(digest.bytes().data(), 3)).substr(0, 4);
  }
  return {{"id", account.user_id}, {"username", account.username}, {"tag", tag}};
}

// Hands over FakeAuth and the Model within one with_model call, so a change that touches both is
// seen as a whole. References and pointers taken inside must not be kept after it returns.
void with_fake_auth(FakeServer& server, const std::function<void(FakeAuth&, Model&)>& f) {
  server.with_model([&](Model& m) { f(server.extension<FakeAuth>(), m); });
}

std::string add_enroll_token(FakeServer& server, std::string token) {
  // A test that needs a known value passes its own token; an empty one asks for a random one. The
  // caller gets back the token that was really stored.
  if (token.empty()) token = random_text("enr_");
  with_fake_auth(server, [&](FakeAuth& auth, Model&) { auth.enroll_tokens.insert(token); });
  return token;
}

std::string add_invite(FakeServer& server, nlohmann::json offer, std::string token) {
  if (token.empty()) token = random_text("inv_");
  // An offer already stored under this token is replaced.
  with_fake_auth(server, [&](FakeAuth& auth, Model&) { auth.invites[token] = std::move(offer); });
  return token;
}

// Plants an account directly, with no device, certificate or key check. A later login then finds
// it by identity_pub and adds the device.
std::string add_account(FakeServer& server, std::string username, std::string identity_pub) {
  std::string id;
  with_fake_auth(server, [&](FakeAuth& auth, Model& m) {
    id = m.add_user(username);
    auth.accounts[id] = AuthAccount{id, std::move(username), std::move(identity_pub)};
  });
  return id;
}

std::optional<AuthAccount> account_named(FakeServer& server, const std::string& username) {
  std::optional<AuthAccount> found;
  with_fake_auth(server, [&](FakeAuth& auth, Model&) {
    for (const auto& [id, account] : auth.accounts) {
      // Copies the account out so the caller needs no lock. The loop runs to its end, so of
      // several accounts with one name, as can happen with "guest", the last is returned.
      if (account.username == username) found = account;
    }
  });
  return found;
}

std::vector<AuthDevice> devices_of(FakeServer& server, const std::string& user_id) {
  std::vector<AuthDevice> out;
  with_fake_auth(server, [&](FakeAuth& auth, Model&) {
    for (const auto& [id, device] : auth.devices) {
      if (device.user_id == user_id) out.push_back(device);
    }
  });
  return out;
}

void install_auth_routes(FakeServer& s) {
  s.on("GET", "/api/v1/server", [&s](const Request&, Response& res) {
    with_vault_admin(s, [&](VaultAdmin& admin) {
      res.json(200, auth_json{{"id", admin.server_id}, {"name", admin.server_name}}.dump());
    });
  });

  s.on("POST", "/api/v1/auth/challenge", [&s](const Request& req, Response& res) {
    const auto body = body_object(req, res);
    if (!body) return;
    const std::string device_pub = text_of(*body, "devicePub");
    if (!key_of(device_pub)) return write_error(res, 400, "bad_request", "devicePub is not a key");
    const std::string nonce = random_text("");
    // The nonce is stored with the key it was issued for, so login can refuse it when another
    // device key presents it.
    with_fake_auth(s, [&](FakeAuth& auth, Model&) { auth.nonces[nonce] = device_pub; });
    res.json(200, auth_json{{"nonce", nonce}}.dump());
  });

  s.on("POST", "/api/v1/auth/login", [&s](const Request& req, Response& res) {
    const auto body = body_object(req, res);
    if (!body) return;
    const std::string device_pub = text_of(*body, "devicePub"), nonce = text_of(*body, "nonce");
    with_fake_auth(s, [&](FakeAuth& auth, Model& m) {
      // Kept ahead of the checks, so tests also see the bodies of refused logins.
      auth.login_bodies.push_back(*body);
      const auto issued = auth.nonces.find(nonce);
      if (issued == auth.nonces.end() || issued->second != device_pub) {
        return write_error(res, 401, "unauthorized", "unknown or used nonce");
      }
      // Spent before the signature is tested, so an attempt with a bad signature needs a new
      // challenge. An attempt under another device key was refused above and leaves the nonce
      // usable.
      auth.nonces.erase(issued);
      if (!signature_verifies(device_pub, contracts::login_text(nonce), text_of(*body, "signature"))) {
        return write_error(res, 401, "unauthorized", "the signature does not verify");
      }
      const auto cert = body->find("deviceCert");
      // No identity is passed, because the request names none outside its certificate. Once the
      // certificate verifies, its identityPub picks the account below.
      if (cert == body->end() || !cert_valid(*cert, device_pub)) {
        return write_error(res, 401, "unauthorized", "the device certificate does not verify");
      }
      const AuthAccount* account = account_with_identity(auth, text_of(*cert, "identityPub"));
      if (!account) return write_error(res, 401, "unauthorized", "no account has that identity");
      answer_login(auth, m, *account, *body, res);
    });
  });

  s.on("POST", "/api/v1/auth/rekey", [&s](const Request& req, Response& res) {
    auto caller = s.authorize(req, res);
    if (!caller) return;
    const auto body = body_object(req, res);
    if (!body) return;
    with_fake_auth(s, [&](FakeAuth& auth, Model&) {
      // Being authorized is not enough here: a token for a user or device that this extension does
      // not hold is answered 401, since there would be no identity key to replace.
      const auto account = auth.accounts.find(caller->user_id);
      const auto device = auth.devices.find(caller->device_id);
      if (account == auth.accounts.end() || device == auth.devices.end()) {
        return write_error(res, 401, "unauthorized", "no account");
      }
      const std::string new_pub = text_of(*body, "newIdentityPub");
      // Both keys sign this same text, which names the account and the new key: the old one shows
      // that the account's holder agrees, the new one that the sender has its private half. The
      // certificate must then tie the caller's own device key to the new identity.
      const std::string text = contracts::rekey_text(account->second.user_id, new_pub);
      const auto cert = body->find("deviceCert");
      if (!key_of(new_pub) || !signature_verifies(account->second.identity_pub, text, text_of(*body, "oldSig")) ||
          !signature_verifies(new_pub, text, text_of(*body, "newSig")) || cert == body->end() ||
          !cert_valid(*cert, device->second.device_pub, new_pub)) {
        return write_error(res, 401, "unauthorized", "the re-key does not verify");
      }
      // Changed only after every check, so a refused re-key leaves the account as it was. Only the
      // calling device gets a new certificate; another device that logs in with one under the old
      // key now gets 401, because no account is found for it.
      account->second.identity_pub = new_pub;
      device->second.cert = cert->dump();
      ++auth.rekeys;
      auth.rekey_tokens.push_back(caller->token);
      res.json(200, auth_json{{"user", user_json(account->second)}}.dump());
    });
  });

  s.on("POST", "/api/v1/enroll/(.*)", [&s](const Request& req, Response& res) {
    bool known = false;
    // The token is used up before the body is read, so a request refused later, for example for
    // want of a username, cannot be repeated with it.
    with_fake_auth(s, [&](FakeAuth& auth, Model&) { known = auth.enroll_tokens.erase(req.captures[0]) > 0; });
    if (!known) return write_error(res, 404, "not_found", "no such enrollment link");
    const auto body = body_object(req, res);
    if (!body) return;
    const std::string username = text_of(*body, "username");
    if (username.empty()) return write_error(res, 400, "bad_request", "a username is required");
    enroll(s, *body, username, res);
  });

  s.on("GET", "/api/v1/invites/(.*)", [&s](const Request& req, Response& res) {
    with_fake_auth(s, [&](FakeAuth& auth, Model&) {
      const auto it = auth.invites.find(req.captures[0]);
      // An expired invitation and an unknown one get the same 404. Looking at an invitation does
      // not use it up.
      if (it == auth.invites.end() || expired(it->second)) return write_error(res, 404, "not_found", "no such invite");
      res.json(200, it->second.dump());
    });
  });

  s.on("POST", "/api/v1/invites/(.*)/accept", [&s](const Request& req, Response& res) {
    const std::string token = req.captures[0];
    // A copy of the offer, since it is used after this lock is released.
    std::optional<auth_json> offer;
    with_fake_auth(s, [&](FakeAuth& auth, Model&) {
      if (const auto it = auth.invites.find(token); it != auth.invites.end() && !expired(it->second)) offer = it->second;
    });
    if (!offer) return write_error(res, 404, "not_found", "no such invite");
    const auto body = body_object(req, res);
    if (!body) return;
    const std::string username = text_of(*body, "username");
    // Used once: the invitation goes with the acceptance that enrols, and only with it.
    bool taken = false;
    // An empty username becomes nullopt and not "", so that enroll falls back to "guest".
    enroll(s, *body, username.empty() ? std::nullopt : std::optional(username), res,
           [&](Model& m, const AuthAccount& account) {
             // Two requests may both have copied the offer above. Only the one whose erase removes
             // the token goes on to join the vault; the other leaves `taken` false.
             if (!s.extension<FakeAuth>().invites.erase(token)) return;
             taken = true;
             take_up_vault_invite(s, m, token, *offer, account);
           });
    // enroll has already written 200 for the request that came second, so its answer is turned
    // into 404 here. A 401 from a bad certificate is left alone, and the invitation stays usable.
    if (res.status == 200 && !taken) write_error(res, 404, "not_found", "no such invite");
  });

  // Fake-only hooks for tests that run the program.
  s.on("POST", "/_fake/enroll-tokens", [&s](const Request& req, Response& res) {
    // An empty body counts as {}, and a body that is not an object is not refused: both get a
    // random token.
    const auto body = auth_json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
    const std::string token = add_enroll_token(s, body.is_object() ? text_of(body, "token") : std::string());
    res.json(200, auth_json{{"token", token}}.dump());
  });
  s.on("POST", "/_fake/invites", [&s](const Request& req, Response& res) {
    const auto body = body_object(req, res);
    if (!body) return;
    // Without an "offer" an empty one is stored: it has no expiry, and accepting it makes an
    // account but joins no vault.
    const auto offer = body->find("offer");
    const std::string token =
        add_invite(s, offer == body->end() ? auth_json::object() : *offer, text_of(*body, "token"));
    res.json(200, auth_json{{"token", token}}.dump());
  });
  s.on("GET", "/_fake/accounts", [&s](const Request&, Response& res) {
    auth_json out = auth_json::array();
    with_fake_auth(s, [&](FakeAuth& auth, Model&) {
      for (const auto& [id, account] : auth.accounts) {
        auth_json devices = auth_json::array();
        for (const auto& [device_id, device] : auth.devices) {
          if (device.user_id == id) {
            devices.push_back({{"id", device_id}, {"devicePub", device.device_pub}, {"name", device.name}});
          }
        }
        out.push_back({{"id", id},
                       {"username", account.username},
                       {"identityPub", account.identity_pub},
                       {"devices", std::move(devices)}});
      }
    });
    res.json(200, out.dump());
  });
  s.on("POST", "/_fake/accounts", [&s](const Request& req, Response& res) {
    const auto body = body_object(req, res);
    if (!body) return;
    // The user id is left empty until add_account has made it; the answer then carries it with the
    // tag worked out from the given key.
    AuthAccount account{{}, text_of(*body, "username"), text_of(*body, "identityPub")};
    account.user_id = add_account(s, account.username, account.identity_pub);
    res.json(200, user_json(account).dump());
  });
  s.on("POST", "/_fake/faults", [&s](const Request& req, Response& res) {
    const auto body = body_object(req, res);
    if (!body) return;
    // The defaults make the shortest request, with only a method and a path, a fault that answers
    // 500 with times at 1.
    FaultRule rule{text_of(*body, "method"), text_of(*body, "path"), Fault::answer(500), body->value("times", 1)};
    // The first kind that applies wins: a body with both "delayMs" and "status" only delays, and
    // its status is not read. "malformed" answers 200 with JSON that is cut off, so the client
    // fails at parsing and not at the status.
    if (body->contains("delayMs")) {
      rule.fault = Fault::sleep(std::chrono::milliseconds(body->value("delayMs", 0)));
    } else if (body->value("malformed", false)) {
      rule.fault = Fault::answer(200, "{\"truncated\":", "application/json");
    } else {
      const int status = body->value("status", 500);
      // "body" is sent as the text given; a value that is not a string is sent as empty text.
      // Without one, the answer has the shape of an error document, so the client can read it as
      // such.
      rule.fault = Fault::answer(status, body->contains("body") ? text_of(*body, "body")
                                                                  : auth_json{{"error", {{"code", "internal"}, {"message", "injected"}, {"details", nullptr}}}}.dump());
    }
    s.inject(std::move(rule));
    res.json(200, "{}");
  });
}

}  // namespace nimbrel::fakeserver
