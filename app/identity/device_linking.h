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

struct StartedLink {
  std::string code;
  std::string qr_png;   // base64
  std::string payload;  // what the QR code carries
  nlohmann::json expires_at;  // as the server gave it, or null
};

struct ScannedDevice {
  std::string device_pub;
  std::string fingerprint;
};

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
