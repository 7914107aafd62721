#pragma once
// The device-link commands: their arguments decoded, the flow in app/identity/device_linking.h,
// the answers encoded.
#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/identity_args.h"
#include "app/commands/server_link.h"
#include "app/identity/device_linking.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {
class AppState;
using SharedState = std::shared_ptr<AppState>;
}  // namespace nimbrel::app

namespace nimbrel::app::commands {

namespace asio = runtime::asio;

using identity::LinkTimings;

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

}  // namespace nimbrel::app::commands
