#pragma once
// What the server commands need of the in-app tunnels while the tunnels area only supplies
// the stop slot: taking a server's tunnel down with its settings record and key, and the
// status object of a device on which no tunnel runs.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

// Stops the tunnel (the state's stop slot), removes `appTunnels[url]` from the settings and
// deletes the keychain entry "wireguard:{url}". Never fails: each step's failure is dropped.
runtime::asio::awaitable<void> clear_tunnel_prefs(SharedState state, std::string url);

// {server, state "off", carrying, linked false, tunnelIp when a record holds one, reason}:
// the reason names NIMBREL_TUNNEL=off when `tunnels_off`, else says the tunnel is not set up.
nlohmann::json tunnel_status_report(AppState& state, std::string_view url, bool tunnels_off);

}  // namespace nimbrel::app
