#pragma once
// The in-app tunnel of one server as the settings page shows it: whether its requests go
// through the tunnel, over which path, the addresses, the last handshake and, whenever the
// server is reached without its tunnel or not yet through it, one sentence saying why.
// Reads only; never fails.
#include <chrono>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "libs/apptunnel/tunnel_status.h"

namespace nimbrel::app {

nlohmann::json tunnel_status_report(AppState& state, std::string_view server);

// The report for a running tunnel's status, at `now` (for tests with made-up values).
struct RunningReport {
  const TunnelRecord& record;
  const apptunnel::TunnelStatus& status;
  bool routed;
  std::optional<std::string> reason;
};
void describe_running(nlohmann::json& report, const RunningReport& running, codec::UtcTime now);

// "49 s", "1 min", "2 min", "1 s" for under a second.
std::string wait_text(std::chrono::nanoseconds wait);

}  // namespace nimbrel::app
