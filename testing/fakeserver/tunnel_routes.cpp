/*
 * Plays the server side of a WireGuard tunnel: it makes the server key, hands each device key an
 * address and, when an interface was given, configures it through the wg program. Tunnel state
 * lives in one extension of the server and is reached inside with_model, so handlers copy out what
 * they need before running wg. Until the tunnel is enabled, enrolment requests go to the
 * administration form of the same route. The /_fake routes let a test in another process read and
 * change that state.
 */
#include "testing/fakeserver/tunnel_routes.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/codec/base64.h"
#include "platform/crypto/random.h"
#include "platform/crypto/x25519.h"
#include "testing/fakeserver/server_admin_routes.h"
#include "testing/run_program.h"

namespace nimbrel::fakeserver {

namespace {

// False both when wg could not be started and when it exited with an error.
bool run_wg(const std::vector<std::string>& argv) {
  const auto done = testing::run_program(argv);
  return done && done->exit_code == 0;
}

// The port in the zeroed address is 0, which asks the kernel to pick a free one; getsockname then
// reads the choice back. The socket is closed so that WireGuard can listen on that port.
int free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

void enrol_device(FakeServer& s, const Request& req, Response& res) {
  const auto caller = s.authorize(req, res);
  if (!caller) return;
  // With exceptions off, broken JSON gives a discarded value instead of a throw. It is not an
  // object, so the shape check below answers 400.
  const auto body = nlohmann::json::parse(req.body, nullptr, false);
  std::string wg_interface, key;
  int n = 0;
  // A return inside the lambda leaves only the lambda. This flag tells the code after it that the
  // response is final and wg must not run.
  bool answered = false;
  s.with_model([&](Model&) {
    FakeTunnel& t = s.extension<FakeTunnel>();
    // Recorded before any check, so refused enrolments show up in the list too.
    t.enrolments.push_back(body);
    if (t.switched_off) {
      write_error(res, 503, "unavailable", "the tunnel is off", "{}");
      answered = true;
      return;
    }
    // A canned answer comes before the checks, so even a malformed body gets it with status 200.
    if (t.answer) {
      res.json(200, *t.answer);
      answered = true;
      return;
    }
    if (!body.is_object() || body.value("kind", "") != "device" || !body.contains("id") || !body["id"].is_string() ||
        !body.contains("publicKey") || !body["publicKey"].is_string()) {
      write_error(res, 400, "bad_request", "a device peer needs kind, id and publicKey", "{}");
      answered = true;
      return;
    }
    if (body["id"].get<std::string>() != caller->device_id) {
      write_error(res, 403, "forbidden", "that is not your device", "{}");
      answered = true;
      return;
    }
    const auto raw = codec::decode_base64url(body["publicKey"].get<std::string>());
    if (!raw || raw->size() != 32) {
      write_error(res, 400, "bad_request", "publicKey is not a 32-byte key", "{}");
      answered = true;
      return;
    }
    // The request carries base64url, but wg takes standard base64. Encoding the decoded bytes
    // again also gives one spelling per key for the map.
    key = codec::encode_base64(*raw);
    // The size is taken before the insertion, so the first key gets 2, the second 3 and so on. A
    // key already present keeps its number, as try_emplace leaves it alone, and enrolling again
    // gives the same address.
    auto [at, added] = t.peers.try_emplace(key, static_cast<int>(t.peers.size()) + 2);
    n = at->second;
    wg_interface = t.wg_interface;
    nlohmann::json answer{{"allowedIp", "10.72.0." + std::to_string(n) + "/32"},
                          {"serverPublicKey", t.server_public_key},
                          {"endpoint", t.endpoint},
                          {"apiUrl", t.api_url}};
    if (t.send_rendezvous) answer["rendezvous"] = t.rendezvous;
    res.json(200, answer.dump());
  });
  if (answered || wg_interface.empty()) return;
  // Outside the model's lock: wg talks to the interface's socket.
  if (!run_wg({"wg", "set", wg_interface, "peer", key, "allowed-ips", "10.72.0." + std::to_string(n) + "/32"})) {
    // The 200 answer was already filled in under the lock; a failed wg writes its error to the
    // same response.
    write_error(res, 500, "internal", "wg set failed", "{}");
  }
}

}  // namespace

void with_fake_tunnel(FakeServer& server, const std::function<void(FakeTunnel&)>& f) {
  server.with_model([&](Model&) { f(server.extension<FakeTunnel>()); });
}

// Without an interface, wg is not run and the port stays 0, but there is still a real key pair, so
// enrolment can answer with a valid public key.
bool enable_fake_tunnel(FakeServer& server, std::string wg_interface) {
  crypto::X25519Secret secret;
  crypto::random_bytes(secret.writable());
  const auto public_key = crypto::x25519_public_key(secret);
  int port = 0;
  if (!wg_interface.empty()) {
    port = free_udp_port();
    // wg reads the private key from a file, not from its arguments. mkstemp fills in the X's in
    // place, which is why this is a writable array, and creates the file readable by its owner
    // alone.
    char path[] = "/tmp/nimbrel-fake-wg-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return false;
    const std::string text = codec::encode_base64(secret.view()) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    // A short write skips wg. The key file is removed whichever way this goes.
    const bool set = written && run_wg({"wg", "set", wg_interface, "private-key", path, "listen-port",
                                        std::to_string(port)});
    ::unlink(path);
    if (!set) return false;
  }
  // Reached only once wg has accepted the key, so a false return leaves the tunnel's state
  // untouched.
  with_fake_tunnel(server, [&](FakeTunnel& t) {
    t.enabled = true;
    t.server_public_key = codec::encode_base64(public_key);
    t.wg_interface = wg_interface;
    t.wg_port = port;
    if (port > 0) t.endpoint = "127.0.0.1:" + std::to_string(port);
  });
  return true;
}

void install_tunnel_routes(FakeServer& s) {
  s.on("POST", "/api/v1/tunnel/peers", [&s](const Request& req, Response& res) {
    bool enabled = false;
    // The flag is copied out first because enrol_device enters with_model itself.
    with_fake_tunnel(s, [&](FakeTunnel& t) { enabled = t.enabled; });
    if (!enabled) {
      add_admin_tunnel_peer(s, req, res);
      return;
    }
    enrol_device(s, req, res);
  });
  s.on("GET", "/_fake/tunnel", [&s](const Request&, Response& res) {
    with_fake_tunnel(s, [&](FakeTunnel& t) {
      res.json(200, nlohmann::json{{"enrolments", t.enrolments},
                                   {"peers", t.peers},
                                   {"wgPort", t.wg_port},
                                   {"serverPublicKey", t.server_public_key}}
                        .dump());
    });
  });
  s.on("POST", "/_fake/tunnel", [&s](const Request& req, Response& res) {
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
      write_error(res, 400, "bad_request", "an object please", "{}");
      return;
    }
    // Only the keys present in the body change anything; the other settings keep their values.
    with_fake_tunnel(s, [&](FakeTunnel& t) {
      if (body.contains("switchedOff")) t.switched_off = body["switchedOff"].get<bool>();
      if (body.contains("endpoint")) t.endpoint = body["endpoint"].get<std::string>();
      if (body.contains("apiUrl")) t.api_url = body["apiUrl"].get<std::string>();
      if (body.contains("rendezvous")) {
        t.send_rendezvous = !body["rendezvous"].is_null();
        t.rendezvous = body["rendezvous"];
      }
      if (body.contains("answer")) {
        // The value is kept as serialized JSON and sent in that form. null clears it, which brings
        // back the computed answers.
        t.answer = body["answer"].is_null() ? std::nullopt : std::optional<std::string>(body["answer"].dump());
      }
    });
    res.json(200, "{}");
  });
  s.on("GET", "/_fake/requests", [&s](const Request&, Response& res) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : s.requests()) out.push_back({{"method", r.method}, {"path", r.path}, {"peer", r.peer}});
    res.json(200, out.dump());
  });
}

}  // namespace nimbrel::fakeserver
