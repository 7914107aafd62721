#include "app/tunnel/tunnel_status_report.h"

#include "app/server_access/server_api.h"
#include "app/startup/state_construction.h"
#include "app/tunnel/tunnel_utils.h"
#include "platform/codec/rfc3339.h"
#include "platform/json/record.h"

namespace nimbrel::app {

namespace {
std::string utc_text(codec::UtcTime t) {
  return codec::format_rfc3339(std::chrono::floor<std::chrono::seconds>(t), codec::FractionDigits::none);
}
}  // namespace

std::string wait_text(std::chrono::nanoseconds wait) {
  const auto n = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  if (n >= 50) return std::to_string((n + 59) / 60) + " min";
  return std::to_string(n == 0 ? 1 : n) + " s";
}

namespace {

// What a running tunnel adds to the report; the base report's keys stay where this has none.
struct RunningView {
  std::string tunnel_ip{};
  std::optional<std::string> rendezvous{};
  std::optional<std::string> state{};
  std::optional<std::string> endpoint{};
  std::optional<std::string> last_handshake{};
  bool carrying = false;
  bool linked = false;
  std::optional<std::string> reason{};
  std::optional<std::string> retry_at{};
};
constexpr auto json_record(json::tag_t<RunningView>) {
  using V = RunningView;
  return json::record("RunningView", json::required("tunnelIp", &V::tunnel_ip),
                      json::optional("rendezvous", &V::rendezvous), json::optional("state", &V::state),
                      json::optional("endpoint", &V::endpoint), json::optional("lastHandshake", &V::last_handshake),
                      json::required("carrying", &V::carrying), json::required("linked", &V::linked),
                      json::optional("reason", &V::reason), json::optional("retryAt", &V::retry_at));
}

// A tunnel that is not running: off, with the address it would have and why.
struct StoppedView {
  std::string server{};
  std::string state = "off";
  bool carrying = false;
  bool linked = false;
  std::optional<std::string> tunnel_ip{};
  std::string reason{};
};
constexpr auto json_record(json::tag_t<StoppedView>) {
  using V = StoppedView;
  return json::record("StoppedView", json::required("server", &V::server), json::required("state", &V::state),
                      json::required("carrying", &V::carrying), json::required("linked", &V::linked),
                      json::optional("tunnelIp", &V::tunnel_ip), json::required("reason", &V::reason));
}

}  // namespace

void describe_running(nlohmann::json& report, const RunningReport& r, codec::UtcTime now) {
  const auto& s = r.status;
  RunningView view{.tunnel_ip = r.record.address, .rendezvous = r.record.rendezvous};
  if (s.carrying) view.state = std::string(apptunnel::to_text(*s.carrying));
  if (s.remote) view.endpoint = apptunnel::endpoint_text(*s.remote);
  if (s.last_handshake) view.last_handshake = utc_text(now - *s.last_handshake);
  view.carrying = r.routed;
  view.linked = !s.carrying && s.path.has_value();
  if (s.retry_in) {
    view.reason = s.last_failure.value_or("the tunnel failed") + "; using the server's address, next try in " +
                  wait_text(*s.retry_in);
    view.retry_at = utc_text(now + *s.retry_in);
  } else if (!s.carrying && s.path) {
    view.reason = r.reason.value_or("WireGuard is up (" + std::string(apptunnel::to_text(*s.path)) +
                                    "), but the server's API has not answered through it yet");
  } else if (!s.carrying && !s.last_failure) {
    view.reason = "connecting; using the server's address meanwhile";
  } else if (!s.carrying) {
    view.reason = "connecting again after: " + *s.last_failure + "; using the server's address meanwhile";
  } else if (!r.routed) {
    view.reason = r.reason.value_or("connected; finding the server's API");
  }
  // Plain strings and flags: nothing here can fail to be written.
  report.update(*json::to_value(view));
}

nlohmann::json tunnel_status_report(AppState& state, std::string_view server) {
  StoppedView stopped{.server = std::string(server)};
  if (state.environment.tunnels_off()) {
    stopped.reason = "the in-app tunnel is turned off on this device (NIMBREL_TUNNEL=off)";
    return *json::to_value(stopped);
  }
  std::optional<std::pair<TunnelRecord, apptunnel::TunnelStatus>> running;
  if (auto tunnels = state.tunnels.tunnels.lock()) {
    if (auto at = (**tunnels).find(std::string(server)); at != (**tunnels).end() && at->second.tunnel) {
      running.emplace(at->second.record, tunnel_status_snapshot(*at->second.tunnel));
    }
  }
  if (!running) {
    const Prefs prefs = state.prefs();
    if (auto at = prefs.app_tunnels.find(std::string(server)); at != prefs.app_tunnels.end()) {
      stopped.tunnel_ip = at->second.address;
    }
    stopped.reason = state.tunnels.reason(server).value_or("not set up; log in to the server again to set it up");
    return *json::to_value(stopped);
  }
  nlohmann::json report{{"server", server}, {"state", "off"}, {"carrying", false}, {"linked", false}};
  const bool routed = has_route(*state.tunnels.routes, server);
  const bool wants_reason = !running->second.retry_in && (!running->second.carrying || !routed);
  describe_running(report,
                   {running->first, running->second, routed,
                    wants_reason ? state.tunnels.reason(server) : std::nullopt},
                   std::chrono::system_clock::now());
  return report;
}

}  // namespace nimbrel::app
