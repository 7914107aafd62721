#pragma once
// Device links and browser QR sign-ins. The server only relays a link: the approving device
// opens it (POST /auth/link), the new device announces its keys under the code (POST
// /auth/link/{code}, no token), the approving device reads them (GET /auth/link/{code}) and
// posts the sealed hand-over (POST /auth/link/{code}/approve), which the new device fetches
// (GET /auth/link/{code}/result, no token). Only the account that opened a link sees and
// approves it. A browser's sign-in is approved by POST /auth/qr/{code}/approve with the
// device key's signature over "nimbrel-qr", a line feed and the code.
//
// Link paths are read segment by segment from the path as sent, so a code holding "/" or
// ".." arrives as one segment when it was sent as one.
//
// Fake-only hooks: start_browser_qr (over HTTP: POST /_fake/qr -> {code, payload}) and
// browser_qr (GET /_fake/qr/{code} -> {approved, user?, device?}).
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fakeserver/fake_server.h"

namespace nimbrel::fakeserver {

struct FakeLink {
  std::string user_id;    // of the device that opened it
  std::string device_id;
  std::string ephemeral_pub;             // the approving side's
  std::optional<nlohmann::json> announced;  // {devicePub, ephemeralPub} of the new device
  std::optional<nlohmann::json> approval;   // the approval body as posted
};

struct BrowserQr {
  std::optional<std::string> user_id;  // who approved it
  std::optional<std::string> device_id;
};

struct FakeLinks {
  std::map<std::string, FakeLink> links;     // by code
  std::map<std::string, BrowserQr> qr_codes;  // by code
  std::vector<std::string> raw_paths;        // every link request's path as sent, in order
};

void with_fake_links(FakeServer& server, const std::function<void(FakeLinks&)>& f);

// A link opened by the given caller, as POST /auth/link does (code chosen when empty).
std::string add_link(FakeServer& server, const Caller& opener, std::string ephemeral_pub, std::string code = {});

// A browser sign-in waiting for approval; its code.
std::string start_browser_qr(FakeServer& server);
// The QR text a browser shows for the code.
std::string browser_qr_payload(FakeServer& server, const std::string& code);

}  // namespace nimbrel::fakeserver
