/*
 * Builds the report for one server. tunnel_status_report decides between turned off, not running
 * and running; for a running tunnel it copies the status and lets describe_running choose the
 * wording. The current time is passed in, so one moment serves both timestamps.
 */
#include "app/tunnel/tunnel_status_report.h"

#include "app/server_access/server_api.h"
#include "app/startup/state_construction.h"
#include "app/tunnel/tunnel_utils.h"
#include "platform/codec/rfc3339.h"

namespace nimbrel::app {

namespace {
std::string utc_text(codec::UtcTime t) {
  return codec::format_rfc3339(std::chrono::floor<std::chrono::seconds>(t), codec::FractionDigits::none);
}
}  // namespace

std::string wait_text(std::chrono::nanoseconds wait) {
  // The cast drops fractions, so 800 ms counts as 0 and shows as "1 s". From 50 on, minutes round
  // up: 50 gives 109 / 60 = 1 min, 61 gives 120 / 60 = 2 min.
  const auto n = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  if (n >= 50) return std::to_string((n + 59) / 60) + " min";
  return std::to_string(n == 0 ? 1 : n) + " s";
}

void describe_running(AppTunnelStatus& report, const RunningReport& r, codec::UtcTime now) {
  const auto& s = r.status;
  report.tunnel_ip = r.record.address;
  report.rendezvous = r.record.rendezvous;
  // Until a path carries data, state keeps its default "off", even when linked is true.
  if (s.carrying) report.state = std::string(apptunnel::to_text(*s.carrying));
  if (s.remote) report.endpoint = apptunnel::endpoint_text(*s.remote);
  // last_handshake is an age, so it is taken from now to get a time.
  if (s.last_handshake) report.last_handshake = utc_text(now - *s.last_handshake);
  report.carrying = r.routed;
  report.linked = !s.carrying && s.path.has_value();
  // The order of these branches matters: a pending retry wins over the rest, and the later ones
  // rely on what the earlier ones ruled out. Carrying with a route matches none, so reason stays
  // absent.
  if (s.retry_in) {
    report.reason = s.last_failure.value_or("the tunnel failed") + "; using the server's address, next try in " +
                    wait_text(*s.retry_in);
    report.retry_at = utc_text(now + *s.retry_in);
  } else if (!s.carrying && s.path) {
    report.reason = r.reason.value_or("WireGuard is up (" + std::string(apptunnel::to_text(*s.path)) +
                                      "), but the server's API has not answered through it yet");
  } else if (!s.carrying && !s.last_failure) {
    report.reason = "connecting; using the server's address meanwhile";
  } else if (!s.carrying) {
    // last_failure has a value here, since the branch before took the case without one.
    report.reason = "connecting again after: " + *s.last_failure + "; using the server's address meanwhile";
  } else if (!r.routed) {
    report.reason = r.reason.value_or("connected; finding the server's API");
  }
}

AppTunnelStatus tunnel_status_report(AppState& state, std::string_view server) {
  AppTunnelStatus report{.server = std::string(server)};
  if (state.environment.tunnels_off()) {
    report.reason = "the in-app tunnel is turned off on this device (NIMBREL_TUNNEL=off)";
    return report;
  }
  // Copied out so that the table's lock is released before prefs, routes and reasons are read.
  std::optional<std::pair<TunnelRecord, apptunnel::TunnelStatus>> running;
  if (auto tunnels = state.tunnels.tunnels.lock()) {
    if (auto at = (**tunnels).find(std::string(server)); at != (**tunnels).end() && at->second.tunnel) {
      running.emplace(at->second.record, tunnel_status_snapshot(*at->second.tunnel));
    }
  }
  if (!running) {
    const Prefs prefs = state.prefs();
    if (auto at = prefs.app_tunnels.find(std::string(server)); at != prefs.app_tunnels.end()) {
      report.tunnel_ip = at->second.address;
    }
    report.reason = state.tunnels.reason(server).value_or("not set up; log in to the server again to set it up");
    return report;
  }
  const bool routed = has_route(*state.tunnels.routes, server);
  // The stored reason is fetched only when describe_running could use it: not during a retry wait,
  // nor when the tunnel is carrying and routed.
  const bool wants_reason = !running->second.retry_in && (!running->second.carrying || !routed);
  describe_running(report,
                   {running->first, running->second, routed,
                    wants_reason ? state.tunnels.reason(server) : std::nullopt},
                   std::chrono::system_clock::now());
  return report;
}

}  // namespace nimbrel::app
