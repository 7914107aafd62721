#pragma once
// The device-link commands: their arguments decoded, the flow in app/identity/device_linking.h,
// the answers encoded.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/args.h"
#include "app/commands/identity_args.h"
#include "app/identity/link_qr.h"
#include "app/identity/device_linking.h"
#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/json/record.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {
class AppState;
using SharedState = std::shared_ptr<AppState>;
}  // namespace nimbrel::app

namespace nimbrel::app::commands {

namespace asio = runtime::asio;

using identity::LinkTimings;

// The servers a linked device is logged in to.
struct LinkedServers {
  std::vector<ServerSummary> servers;
};
constexpr auto json_record(json::tag_t<LinkedServers>) {
  return json::record("LinkedServers", json::required("servers", &LinkedServers::servers)
                                           .describe("Each server logged in to, as servers_list lists it"));
}

// not_found "no session on {server}" for a server this device is not on.
asio::awaitable<Result<identity::StartedLink, ShellError>> device_link_start(SharedState state, identity_args::LinkStartArgs args);
// not_found "no link in progress with that code".
asio::awaitable<Result<identity::ScannedDevice, ShellError>> device_link_poll(SharedState state, identity_args::CodeArgs args);
// conflict "the fingerprint does not match the device that scanned" (details: the right
// fingerprint); not_found "no identity on this device", "no session".
asio::awaitable<Result<Empty, ShellError>> device_link_approve(SharedState state, identity_args::LinkApproveArgs args);
// Log-in failures are logged, not returned.
asio::awaitable<Result<LinkedServers, ShellError>> device_link_scan(SharedState state, identity_args::LinkScanArgs args);

// The same with other timings (tests).
asio::awaitable<Result<identity::ScannedDevice, ShellError>> poll_link(SharedState state, identity_args::CodeArgs args,
                                                           LinkTimings timings);
asio::awaitable<Result<Empty, ShellError>> approve_link(SharedState state, identity_args::LinkApproveArgs args,
                                                        LinkTimings timings);
asio::awaitable<Result<LinkedServers, ShellError>> scan_link(SharedState state, identity_args::LinkScanArgs args,
                                                             LinkTimings timings);

}  // namespace nimbrel::app::commands
