#pragma once
// Getting onto the server: GET /server, the challenge log-in (POST /auth/challenge,
// /auth/login), the re-key (POST /auth/rekey), enrolment (POST /enroll/{token}) and invitations
// (GET /invites/{token}, POST /invites/{token}/accept). Every check a real server makes is
// made: the nonce is used once and belongs to the device key that asked for it, the log-in
// signature verifies with the device key, the certificate with the identity key, and the
// identity key names an account.
//
// Fake-only hooks, in C++ below and over HTTP without credentials for tests that run the
// program: POST /_fake/enroll-tokens {token?} -> {token}; POST /_fake/invites {offer,
// token?} -> {token}; GET /_fake/accounts -> [account]; POST /_fake/accounts {username,
// identityPub} -> account; POST /_fake/faults {method, path, status?, body?, delayMs?,
// malformed?, times?} -> {} (a path regular expression as FaultRule takes it).
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fakeserver/fake_server.h"

namespace nimbrel::fakeserver {

struct AuthAccount {
  std::string user_id;  // the model's user id, the `id` of the answers' `user`
  std::string username;
  std::string identity_pub;  // base64url
};

struct AuthDevice {
  std::string device_id;  // the model's device id
  std::string user_id;
  std::string device_pub;  // base64url
  std::string name;
  std::string cert;  // the last certificate the device presented, as JSON text
};

struct FakeAuth {
  std::map<std::string, AuthAccount> accounts;  // by user id
  std::map<std::string, AuthDevice> devices;    // by device id
  std::map<std::string, std::string> nonces;    // outstanding nonce -> the devicePub it was given to
  std::set<std::string> enroll_tokens;          // each is used once
  std::map<std::string, nlohmann::json> invites;  // token -> what GET /invites/{token} answers
  std::vector<nlohmann::json> login_bodies;       // every POST /auth/login body, in order
  std::vector<nlohmann::json> enrolment_bodies;   // every enrolment and acceptance body
  std::vector<std::string> rekey_tokens;          // the bearer token of every accepted re-key
  int logins = 0;  // successful log-ins, enrolments and acceptances
  int rekeys = 0;
};

// Reads or changes the state under the model's lock.
void with_fake_auth(FakeServer& server, const std::function<void(FakeAuth&, Model&)>& f);

// A new enrolment token (`token` when given).
std::string add_enroll_token(FakeServer& server, std::string token = {});
// An invitation that answers `offer`; its token.
std::string add_invite(FakeServer& server, nlohmann::json offer, std::string token = {});
// An account known under `identity_pub`, as if enrolled earlier; its user id.
std::string add_account(FakeServer& server, std::string username, std::string identity_pub);
// The account of that user name, if any.
std::optional<AuthAccount> account_named(FakeServer& server, const std::string& username);
// The devices of a user, in device id order.
std::vector<AuthDevice> devices_of(FakeServer& server, const std::string& user_id);

// The `user` object of the answers: {id, username, tag}.
nlohmann::json user_json(const AuthAccount& account);

}  // namespace nimbrel::fakeserver
