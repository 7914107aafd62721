/*
 * Turns the arguments of the device-link commands into calls of the identity flow, and the flow's
 * results into answers or errors. Poll, approve and scan come in pairs: the command passes default
 * LinkTimings to a variant that takes the timings and does the work. State and strings are moved
 * into the awaited calls, so they must not be used after them.
 */
#include "app/commands/device_link_commands.h"

#include "app/commands/server_url.h"
#include "app/state/app_state.h"

namespace nimbrel::app::commands {

asio::awaitable<Result<identity::StartedLink, ShellError>> device_link_start(SharedState state, identity_args::LinkStartArgs args) {
  auto url = normalize_server_url(args.server);
  // A URL that does not normalise ends the command before any link is started; the flow gets the
  // normalised form, not the caller's text.
  if (!url) co_return fail(std::move(url.error()));
  auto started = co_await identity::start_link(std::move(state), std::move(*url));
  if (!started) co_return fail(std::move(started.error()));
  co_return std::move(*started);
}

asio::awaitable<Result<identity::ScannedDevice, ShellError>> poll_link(SharedState state, identity_args::CodeArgs args,
                                                           LinkTimings timings) {
  co_return co_await identity::poll_link(std::move(state), std::move(args.code), timings);
}

asio::awaitable<Result<identity::ScannedDevice, ShellError>> device_link_poll(SharedState state, identity_args::CodeArgs args) {
  co_return co_await poll_link(std::move(state), std::move(args), LinkTimings{});
}

asio::awaitable<Result<Empty, ShellError>> approve_link(SharedState state, identity_args::LinkApproveArgs args,
                                                        LinkTimings timings) {
  auto approved =
      co_await identity::approve_link(std::move(state), std::move(args.code), std::move(args.fingerprint), timings);
  if (!approved) co_return fail(std::move(approved.error()));
  co_return Empty{};
}

asio::awaitable<Result<Empty, ShellError>> device_link_approve(SharedState state, identity_args::LinkApproveArgs args) {
  co_return co_await approve_link(std::move(state), std::move(args), LinkTimings{});
}

asio::awaitable<Result<LinkedServers, ShellError>> scan_link(SharedState state, identity_args::LinkScanArgs args,
                                                             LinkTimings timings) {
  // Parsed before anything is awaited, so a malformed payload is refused without starting the
  // flow.
  auto qr = parse_link_qr(args.payload);
  if (!qr) co_return fail(std::move(qr.error()));
  auto servers = co_await identity::scan_link(std::move(state), std::move(*qr), std::move(args.device_name),
                                              std::move(args.profile), timings);
  if (!servers) co_return fail(std::move(servers.error()));
  // The flow answers its servers as JSON, which is decoded here into typed summaries. An error
  // from this step comes after the flow itself has succeeded.
  auto summaries = json::from_value<std::vector<ServerSummary>>(*servers);
  if (!summaries) co_return fail(ShellError::from_json_error(summaries.error()));
  co_return LinkedServers{.servers = std::move(*summaries)};
}

asio::awaitable<Result<LinkedServers, ShellError>> device_link_scan(SharedState state, identity_args::LinkScanArgs args) {
  co_return co_await scan_link(std::move(state), std::move(args), LinkTimings{});
}

}  // namespace nimbrel::app::commands
