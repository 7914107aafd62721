#pragma once
// Device linking. On the approving device: start_link opens a link on one of this device's
// servers and answers its QR code, poll_link waits for the device that scans it, approve_link
// checks the fingerprint the user compared and hands over the sealed identity. On the new
// device: scan_link announces its keys, waits for the approval, stores the identity and logs in
// to the servers named inside the seal.
//
// Every wait is bounded: the new device's scan is awaited up to 300 s, the approval up to
// 300 s after the announcement, asking every 500 ms. Server addresses come normalised.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "app/identity/device_link.h"
#include "platform/base/result.h"
#include "platform/json/record.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {
class AppState;
using SharedState = std::shared_ptr<AppState>;
}  // namespace nimbrel::app

namespace nimbrel::app::identity {

namespace asio = runtime::asio;

struct LinkTimings {
  std::chrono::milliseconds interval{500};
  std::chrono::milliseconds limit{std::chrono::seconds(300)};
};

// Answered as they are by device_link_start and device_link_poll.
struct StartedLink {
  std::string code;
  std::string qr_png;   // base64
  std::string payload;  // what the QR code carries
  std::optional<std::string> expires_at;  // as the server gave it; none when it gave no text
};
constexpr auto json_record(json::tag_t<StartedLink>) {
  return json::record(
      "DeviceLink",
      json::required("code", &StartedLink::code).describe("The link's code, for device_link_poll and device_link_approve"),
      json::required("qrPng", &StartedLink::qr_png).describe("The QR code as a PNG image, in base64"),
      json::required("payload", &StartedLink::payload)
          .describe("The text of the QR code: nimbrel://link?server=…&code=…&ephemeralPub=…"),
      json::optional("expiresAt", &StartedLink::expires_at)
          .null_if_absent()
          .describe("When the link ends, as the server gave it (RFC 3339); null when it gave none"));
}

struct ScannedDevice {
  std::string device_pub;
  std::string fingerprint;
};
constexpr auto json_record(json::tag_t<ScannedDevice>) {
  return json::record("ScannedDevice",
                      json::required("devicePub", &ScannedDevice::device_pub).describe("The new device's public key"),
                      json::required("fingerprint", &ScannedDevice::fingerprint)
                          .describe("The fingerprint the new device shows, for the user to compare"));
}

// not_found "no session on {server}" for a server this device is not on.
asio::awaitable<Result<StartedLink, ShellError>> start_link(SharedState state, std::string server);
// not_found "no link in progress with that code".
asio::awaitable<Result<ScannedDevice, ShellError>> poll_link(SharedState state, std::string code, LinkTimings timings);
// conflict "the fingerprint does not match the device that scanned" (details: the right
// fingerprint); not_found "no identity on this device", "no session".
asio::awaitable<Result<void, ShellError>> approve_link(SharedState state, std::string code, std::string fingerprint,
                                                       LinkTimings timings);
// The summaries of the servers logged in to. Log-in failures are logged, not returned.
asio::awaitable<Result<nlohmann::json, ShellError>> scan_link(SharedState state, LinkQr qr, std::string device_name,
                                                              std::optional<std::string> profile, LinkTimings timings);

// The fingerprint the new device will show for the QR code, before it scans.
asio::awaitable<Result<std::string, ShellError>> fingerprint_before_scan(SharedState state, LinkQr qr);

// The keys of the device that scanned the link, waiting for them as long as the timings
// allow.
asio::awaitable<Result<ScannedKeys, ShellError>> wait_for_scan(SharedState state, std::string server,
                                                               std::string code, LinkTimings timings);

}  // namespace nimbrel::app::identity
