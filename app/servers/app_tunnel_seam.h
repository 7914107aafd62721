#pragma once
// What the server commands need of the in-app tunnels while the tunnels area only supplies
// the stop slot: taking a server's tunnel down with its settings record and key.
#include <string>

#include "app/state/app_state.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

// Stops the tunnel (the state's stop slot), removes `appTunnels[url]` from the settings and
// deletes the keychain entry "wireguard:{url}". Never fails: each step's failure is dropped.
runtime::asio::awaitable<void> clear_tunnel_prefs(SharedState state, std::string url);

}  // namespace nimbrel::app
