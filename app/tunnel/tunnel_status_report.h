#pragma once
// The in-app tunnel of one server as the settings page shows it: whether its requests go
// through the tunnel, over which path, the addresses, the last handshake and, whenever the
// server is reached without its tunnel or not yet through it, one sentence saying why.
// Reads only; never fails.
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/app_state.h"
#include "libs/apptunnel/tunnel_status.h"
#include "platform/json/record.h"

namespace nimbrel::app {

inline constexpr std::array<std::string_view, 4> tunnel_state_names{"off", "direct", "punched", "relayed"};

// One server's in-app tunnel. A tunnel that is not running is "off", not carrying and not
// linked, with the address it would have (when set up) and why it is not running.
struct AppTunnelStatus {
  std::string server{};
  std::string state = "off";
  bool carrying = false;
  bool linked = false;
  std::optional<std::string> tunnel_ip{};
  std::optional<std::string> rendezvous{};
  std::optional<std::string> endpoint{};
  std::optional<std::string> last_handshake{};
  std::optional<std::string> reason{};
  std::optional<std::string> retry_at{};
};
constexpr auto json_record(json::tag_t<AppTunnelStatus>) {
  using V = AppTunnelStatus;
  return json::record(
      "AppTunnelStatus", json::required("server", &V::server).describe("The server's URL"),
      json::required("state", &V::state)
          .one_of(tunnel_state_names)
          .describe("The path the tunnel carries data on (\"direct\", \"punched\" or \"relayed\"), else \"off\""),
      json::required("carrying", &V::carrying).describe("Whether the server's requests go through the tunnel"),
      json::required("linked", &V::linked)
          .describe("Whether WireGuard is up while the server's API has not answered through it yet"),
      json::optional("tunnelIp", &V::tunnel_ip).describe("This device's address in the tunnel; absent when none is set up"),
      json::optional("rendezvous", &V::rendezvous).describe("The rendezvous service the tunnel meets the server through"),
      json::optional("endpoint", &V::endpoint).describe("The server's address the tunnel's packets go to, when known"),
      json::optional("lastHandshake", &V::last_handshake)
          .describe("When the last WireGuard handshake was, in UTC (RFC 3339, whole seconds), when there was one"),
      json::optional("reason", &V::reason)
          .describe("One sentence saying why the server is reached without its tunnel or not yet through it; absent "
                    "while the tunnel carries the server's requests"),
      json::optional("retryAt", &V::retry_at)
          .describe("When the next try is, in UTC (RFC 3339), while the tunnel waits after a failure"));
}

AppTunnelStatus tunnel_status_report(AppState& state, std::string_view server);

// The report for a running tunnel's status, at `now` (for tests with made-up values).
struct RunningReport {
  const TunnelRecord& record;
  const apptunnel::TunnelStatus& status;
  bool routed;
  std::optional<std::string> reason;
};
// Fills in what a running tunnel tells; the rest of `report` stays where it has nothing.
void describe_running(AppTunnelStatus& report, const RunningReport& running, codec::UtcTime now);

// "49 s", "1 min", "2 min", "1 s" for under a second.
std::string wait_text(std::chrono::nanoseconds wait);

}  // namespace nimbrel::app
