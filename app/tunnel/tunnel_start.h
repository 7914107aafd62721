#pragma once
// Bringing up and taking down a server's in-app tunnel from what enrolment stored: the
// `appTunnels` record and the key in the keychain entry "wireguard:{url}". A start first
// stops the server's previous tunnel; what happened shows afterwards in the state's tunnel
// table: an entry while the tunnel runs, or a reason text when it did not start.
#include <string>

#include "app/state/app_state.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

runtime::asio::awaitable<void> start_app_tunnel(SharedState state, ServerRecord server);
// The stop slot: the route and the running tunnel go, and the reason is cleared.
runtime::asio::awaitable<void> stop_app_tunnel(SharedState state, std::string url);
// Every tunnel taken down, its supervisor awaited and the rest of its tasks given a moment
// to unwind: the end of a headless run, before the runtime goes.
runtime::asio::awaitable<void> stop_all_app_tunnels(SharedState state);

}  // namespace nimbrel::app
