/*
 * Serves two sign-in flows from one FakeLinks state kept as a server extension: linking a new
 * device by a code, and approving a browser's QR sign-in. In the first, a signed-in user opens a
 * link, the scanning device announces its keys, the opener reads and approves them, and the device
 * fetches the result. In the second, a code starts out empty and is filled with the approver's ids
 * once their device's signature verifies. The state is reached under the model lock, which is not
 * recursive, so the functions that take it must not be called from inside with_model.
 */
#include "testing/fakeserver/link_routes.h"

#include <chrono>

#include "libs/contracts/key_labels.h"
#include "platform/codec/base64.h"
#include "platform/codec/percent.h"
#include "platform/crypto/ed25519.h"
#include "testing/fakeserver/auth_routes.h"
#include "testing/fakeserver/request_checks.h"
#include "platform/codec/rfc3339.h"
#include "platform/crypto/random.h"

namespace nimbrel::fakeserver {

namespace {

constexpr std::string_view link_prefix = "/api/v1/auth/link/";

// Ten characters from an alphabet of 32. As 256 is a multiple of 32, the remainder favours no
// character; byte 37 gives index 5, "F". Nothing here checks whether the code is already in use.
std::string new_code() {
  static constexpr std::string_view alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string code;
  for (std::uint8_t byte : crypto::random_array<10>()) code += alphabet[byte % alphabet.size()];
  return code;
}

// Takes no lock: call it inside with_model, and do not use the reference after leaving it.
FakeLinks& links_of(FakeServer& server) { return server.extension<FakeLinks>(); }

// The decoded segments of the raw path below `prefix`.
std::vector<std::string> segments_below(std::string_view raw_path, std::string_view prefix) {
  // Splitting comes before decoding, so an encoded slash stays within its segment:
  // "AB%2FC/approve" gives "AB/C" and "approve". There is at least one segment, possibly empty, so
  // callers may read index 0 unchecked. `raw_path` must be no shorter than `prefix`, or substr
  // throws.
  std::vector<std::string> out;
  std::string_view rest = raw_path.substr(prefix.size());
  while (true) {
    const auto slash = rest.find('/');
    out.push_back(codec::percent_decode(rest.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}


bool is_text(const nlohmann::json& body, const char* key) { return body.contains(key) && body[key].is_string(); }

// The scanning device's step, which asks for no token. The body is checked before the lock is
// taken.
void announce(FakeServer& server, const std::string& code, const Request& req, Response& res) {
  auto body = body_object(req, res);
  if (!body) return;
  if (!is_text(*body, "devicePub") || !is_text(*body, "ephemeralPub")) {
    write_error(res, 400, "bad_request", "devicePub and ephemeralPub are required");
    return;
  }
  server.with_model([&](Model&) {
    auto& links = links_of(server).links;
    auto link = links.find(code);
    if (link == links.end()) return write_error(res, 404, "not_found", "no such link");
    const nlohmann::json keys = {{"devicePub", (*body)["devicePub"]}, {"ephemeralPub", (*body)["ephemeralPub"]}};
    // Sending the same two keys again succeeds, so a device may repeat its request; a different
    // key in either field gets 409 and the first announcement stays.
    if (link->second.announced && *link->second.announced != keys) {
      return write_error(res, 409, "conflict", "another device has scanned this link");
    }
    link->second.announced = keys;
    res.json(200, "{}");
  });
}

// The link under `code` when the caller opened it; otherwise 404 written.
FakeLink* own_link(FakeServer& server, const Caller& caller, const std::string& code, Response& res) {
  // Call under the model lock; the pointer leads into the map and is for use within the same
  // with_model call. Another user's link gets the same 404 as an unknown code, so the answer does
  // not reveal that it exists.
  auto& links = links_of(server).links;
  auto link = links.find(code);
  if (link == links.end() || link->second.user_id != caller.user_id) {
    write_error(res, 404, "not_found", "no such link");
    return nullptr;
  }
  return &link->second;
}

// The opener's step. It needs an earlier announcement, as the certificate has to name the key that
// was announced.
void approve(FakeServer& server, const Caller& caller, const std::string& code, const Request& req, Response& res) {
  auto body = body_object(req, res);
  if (!body) return;
  if (!is_text(*body, "sealedIdentity") || !body->contains("deviceCert") || !(*body)["deviceCert"].is_object() ||
      !body->contains("servers") || !(*body)["servers"].is_array()) {
    write_error(res, 400, "bad_request", "sealedIdentity, deviceCert and servers are required");
    return;
  }
  server.with_model([&](Model&) {
    FakeLink* link = own_link(server, caller, code, res);
    if (!link) return;
    if (!link->announced) return write_error(res, 409, "conflict", "nobody has scanned this link");
    if (link->announced->value("devicePub", "") != (*body)["deviceCert"].value("devicePub", "")) {
      return write_error(res, 400, "bad_request", "the certificate is not for the device that scanned");
    }
    // The whole body is kept, and approving again replaces it. The result route relies on the
    // field checks above, because it reads sealedIdentity and servers without testing for them.
    link->approval = *body;
    res.json(200, "{}");
  });
}

// Whether the caller's device key signed the QR approval text of the code.
bool signed_by_device(FakeServer& server, const Caller& caller, const std::string& code, const std::string& sig_text) {
  // The key is copied out so that the signature is verified after the callback has ended.
  std::string device_pub;
  with_fake_auth(server, [&](FakeAuth& auth, Model&) {
    if (const auto device = auth.devices.find(caller.device_id); device != auth.devices.end()) {
      device_pub = device->second.device_pub;
    }
  });
  return signature_verifies(device_pub, contracts::qr_approval_text(code), sig_text);
}

void approve_qr(FakeServer& server, const Request& req, Response& res) {
  auto caller = server.authorize(req, res);
  if (!caller) return;
  auto body = body_object(req, res);
  if (!body) return;
  // The route's pattern demands a segment before "/approve"; the code is taken from the path as
  // sent, then decoded.
  const std::string code = segments_below(req.raw_path, "/api/v1/auth/qr/")[0];
  bool known = false;
  // The lookup ends its locked section before the signature check, which reads the auth state
  // through its own helper. An unknown code therefore answers 404 before any signature is looked
  // at.
  with_fake_links(server, [&](FakeLinks& links) { known = links.qr_codes.contains(code); });
  if (!known) return write_error(res, 404, "not_found", "no such sign-in");
  if (!is_text(*body, "signature") || !signed_by_device(server, *caller, code, (*body)["signature"])) {
    return write_error(res, 401, "unauthorized", "the signature does not verify");
  }
  with_fake_links(server, [&](FakeLinks& links) {
    // Setting the ids is what marks the code approved; a later approval overwrites them.
    links.qr_codes[code] = BrowserQr{caller->user_id, caller->device_id};
  });
  res.json(200, "{}");
}

}  // namespace

void with_fake_links(FakeServer& server, const std::function<void(FakeLinks&)>& f) {
  server.with_model([&](Model&) { f(links_of(server)); });
}

// An empty `code` asks for a generated one; a given code that already exists has its link
// replaced, along with any announcement and approval. Takes the model lock itself.
std::string add_link(FakeServer& server, const Caller& opener, std::string ephemeral_pub, std::string code) {
  if (code.empty()) code = new_code();
  server.with_model([&](Model&) {
    links_of(server).links[code] = FakeLink{opener.user_id, opener.device_id, std::move(ephemeral_pub), {}, {}};
  });
  return code;
}

std::string start_browser_qr(FakeServer& server) {
  std::string code = new_code();
  // A BrowserQr without ids stands for a sign-in still waiting for approval.
  server.with_model([&](Model&) { links_of(server).qr_codes[code] = BrowserQr{}; });
  return code;
}

std::string browser_qr_payload(FakeServer& server, const std::string& code) {
  // The server's URL appears twice: plain as the start of the address, and percent-encoded as a
  // query value, since it holds ":" and "/" itself.
  return server.url() + "/qr-login?server=" + codec::percent_encode(server.url()) + "&code=" + codec::percent_encode(code);
}

void install_link_routes(FakeServer& server) {
  server.on("POST", "/api/v1/auth/link", [&server](const Request& req, Response& res) {
    auto caller = server.authorize(req, res);
    if (!caller) return;
    auto body = body_object(req, res);
    if (!body) return;
    if (!is_text(*body, "ephemeralPub")) return write_error(res, 400, "bad_request", "ephemeralPub is required");
    const std::string code = add_link(server, *caller, (*body)["ephemeralPub"]);
    // The cast gives the formatter nanoseconds whatever tick system_clock has. The time is worked
    // out for this answer and is not passed to add_link.
    const auto expires = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() +
                                                                                 std::chrono::minutes(10));
    res.json(200, nlohmann::json{{"code", code}, {"expiresAt", codec::format_rfc3339(expires)}}.dump());
  });

  // Below /auth/link/: {code}, {code}/approve, {code}/result, read from the path as sent.
  auto below = [&server](const Request& req, Response& res) {
    // Each request is recorded, even one refused later. This locked section ends before the
    // branches below take the lock again.
    server.with_model([&](Model&) { links_of(server).raw_paths.push_back(req.raw_path); });
    const auto parts = segments_below(req.raw_path, link_prefix);
    const std::string& code = parts[0];
    // Announcing and fetching the result are handled ahead of `authorize`, so they work without a
    // token; the branches after it require one.
    if (parts.size() == 1 && req.method == "POST") return announce(server, code, req, res);
    if (parts.size() == 2 && parts[1] == "result" && req.method == "GET") {
      return server.with_model([&](Model&) {
        auto& links = links_of(server).links;
        auto link = links.find(code);
        // An unknown code and a link not yet approved give the same 404, so the device can ask
        // again until the approval is there.
        if (link == links.end() || !link->second.approval) return write_error(res, 404, "not_found", "not approved");
        const nlohmann::json& approval = *link->second.approval;
        nlohmann::json out = {{"sealedIdentity", approval["sealedIdentity"]}, {"servers", approval["servers"]}};
        // sealedHistory is optional and passed on only when the approval has it; deviceCert is
        // never returned here.
        if (approval.contains("sealedHistory")) out["sealedHistory"] = approval["sealedHistory"];
        res.json(200, out.dump());
      });
    }
    auto caller = server.authorize(req, res);
    if (!caller) return;
    if (parts.size() == 1 && req.method == "GET") {
      return server.with_model([&](Model&) {
        FakeLink* link = own_link(server, *caller, code, res);
        if (!link) return;
        if (!link->announced) return write_error(res, 404, "not_found", "nobody has scanned this link yet");
        res.json(200, link->announced->dump());
      });
    }
    if (parts.size() == 2 && parts[1] == "approve" && req.method == "POST") return approve(server, *caller, code, req, res);
    write_error(res, 404, "not_found", "no such route");
  };
  server.on("POST", "/api/v1/auth/qr/[^/]+/approve", [&server](const Request& req, Response& res) {
    approve_qr(server, req, res);
  });
  server.on("POST", "/_fake/qr", [&server](const Request&, Response& res) {
    const std::string code = start_browser_qr(server);
    res.json(200, nlohmann::json{{"code", code}, {"payload", browser_qr_payload(server, code)}}.dump());
  });
  server.on("GET", "/_fake/qr/([^/]+)", [&server](const Request& req, Response& res) {
    std::optional<BrowserQr> qr;
    // The entry is copied under the lock, and the answer is built from the copy afterwards.
    with_fake_links(server, [&](FakeLinks& links) {
      if (const auto found = links.qr_codes.find(req.captures[0]); found != links.qr_codes.end()) qr = found->second;
    });
    if (!qr) return write_error(res, 404, "not_found", "no such sign-in");
    nlohmann::json out = {{"approved", qr->user_id.has_value()}};
    if (qr->user_id) out["user"] = *qr->user_id;
    if (qr->device_id) out["device"] = *qr->device_id;
    res.json(200, out.dump());
  });
  // The pattern ".+" also matches slashes, so one handler receives every depth and tells the
  // routes apart by segment count. The bare "/api/v1/auth/link" does not match, as something must
  // follow the last slash.
  server.on("POST", "/api/v1/auth/link/.+", below);
  server.on("GET", "/api/v1/auth/link/.+", below);
}

}  // namespace nimbrel::fakeserver
