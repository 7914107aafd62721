#pragma once
// The server's WireGuard side for device enrolment: POST /api/v1/tunnel/peers (Bearer)
// {kind "device", id, publicKey} → {allowedIp "10.72.0.N/32", serverPublicKey (standard
// base64), endpoint, apiUrl, rendezvous?}. The same key gets the same N (from 2); with a
// WireGuard interface the peer is added by `wg set IFACE peer KEY allowed-ips …` (no shell),
// once the key is checked to be 32 bytes. 403 when `id` is not the token's device, 503 while
// switched off, any body when `answer` is set. Until a tunnel is enabled the route serves the
// administration commands' form (server_admin_routes.h).
//
// Control without C++ (tests that run programs): GET /_fake/tunnel → {enrolments, peers,
// wgPort, serverPublicKey}; POST /_fake/tunnel {switchedOff?, endpoint?, rendezvous?
// (null: the key left out), answer?, apiUrl?}.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fakeserver/fake_server.h"

namespace nimbrel::fakeserver {

struct FakeTunnel {
  bool enabled = false;
  bool switched_off = false;
  std::string server_public_key;  // standard base64
  std::string endpoint;
  std::string api_url = "http://10.72.0.1:8787";
  bool send_rendezvous = true;  // false: the key is left out of the answer
  nlohmann::json rendezvous = nullptr;
  std::optional<std::string> answer;  // sent as it is, status 200
  std::string wg_interface;           // empty: no WireGuard to configure
  int wg_port = 0;
  std::map<std::string, int> peers;   // standard base64 key -> N
  std::vector<nlohmann::json> enrolments;  // the bodies, in arrival order
};

void with_fake_tunnel(FakeServer& server, const std::function<void(FakeTunnel&)>& f);

// Makes the server's key and, with an interface, sets it with its listen port there
// (`wg set IFACE private-key FILE listen-port PORT`). False when wg failed.
bool enable_fake_tunnel(FakeServer& server, std::string wg_interface = {});

}  // namespace nimbrel::fakeserver
