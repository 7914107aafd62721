#pragma once
// Device linking. On the approving device: device_link_start opens a link on one of this
// device's servers and answers its QR code, device_link_poll waits for the device that scans
// it, device_link_approve checks the fingerprint the user compared and hands over the sealed
// identity. On the new device: device_link_scan announces its keys, waits for the approval,
// stores the identity and logs in to the servers named inside the seal.
//
// Every wait is bounded: the new device's scan is awaited up to 300 s, the approval up to
// 300 s after the announcement, asking every 500 ms.
#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/identity_args.h"
#include "app/commands/server_link.h"
#include "app/identity/device_link.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {
class AppState;
using SharedState = std::shared_ptr<AppState>;
}  // namespace nimbrel::app

namespace nimbrel::app::commands {

namespace asio = runtime::asio;

struct LinkTimings {
  std::chrono::milliseconds interval{500};
  std::chrono::milliseconds limit{std::chrono::seconds(300)};
};

// {code, qrPng, payload, expiresAt}. not_found "no session on {server}" for a server this
// device is not on.
asio::awaitable<Result<nlohmann::json, ShellError>> device_link_start(SharedState state,
                                                                      identity_args::LinkStartArgs args);
// {devicePub, fingerprint} of the device that scanned. not_found "no link in progress with that
// code".
asio::awaitable<Result<nlohmann::json, ShellError>> device_link_poll(SharedState state, identity_args::CodeArgs args);
// {}. conflict "the fingerprint does not match the device that scanned" (details: the right
// fingerprint); not_found "no identity on this device", "no session".
asio::awaitable<Result<nlohmann::json, ShellError>> device_link_approve(SharedState state,
                                                                        identity_args::LinkApproveArgs args);
// {servers: [summary]} of the servers logged in to. Log-in failures are logged, not returned.
asio::awaitable<Result<nlohmann::json, ShellError>> device_link_scan(SharedState state,
                                                                     identity_args::LinkScanArgs args);

// The same with other timings (tests).
asio::awaitable<Result<nlohmann::json, ShellError>> poll_link(SharedState state, identity_args::CodeArgs args,
                                                              LinkTimings timings);
asio::awaitable<Result<nlohmann::json, ShellError>> approve_link(SharedState state,
                                                                 identity_args::LinkApproveArgs args,
                                                                 LinkTimings timings);
asio::awaitable<Result<nlohmann::json, ShellError>> scan_link(SharedState state, identity_args::LinkScanArgs args,
                                                              LinkTimings timings);

// The keys of the device that scanned the link, waiting for them as long as the timings
// allow.
asio::awaitable<Result<ScannedKeys, ShellError>> wait_for_scan(SharedState state, std::string server,
                                                               std::string code, LinkTimings timings);

}  // namespace nimbrel::app::commands
