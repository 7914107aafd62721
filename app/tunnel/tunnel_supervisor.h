#pragma once
// The supervisor of one running tunnel: while the tunnel has a path it finds the server's
// API on the server's tunnel address, starts a loopback forwarder to it, and while the
// path carries the server's answers points the server's route at that forwarder, so that
// api_base sends the server's requests through the tunnel. Otherwise they take the
// server's own URL. One pass per status change; no timer of its own.
#include <memory>
#include <optional>
#include <string>

#include "app/state/app_state.h"
#include "libs/apptunnel/app_tunnel.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/task_set.h"

namespace nimbrel::app {

// The way to the API the supervisor holds; dropping it stops the forwarder.
struct ApiRoute {
  apptunnel::tcp_endpoint local_address;
  runtime::ScopedTask forwarder;
  std::string base;  // "http://127.0.0.1:{port}" or "https://…"
  // For https: the HTTP client sends requests to the base as to the server's own origin
  // over the forwarder, so the certificate and Host checked are the server's; dropped with
  // the route.
  std::shared_ptr<void> origin_mapping;
};

// "https://" and the server URL's host (and its port when the URL is https).
std::string tunnel_tls_origin(std::string_view server_url);

runtime::asio::awaitable<void> supervise_app_tunnel(std::weak_ptr<AppState> state, ServerRecord server,
                                                    TunnelRecord record, std::shared_ptr<apptunnel::AppTunnel> tunnel);

// The recorded API address first, then the candidate ports; a port found elsewhere than
// the record says is stored in `record` and prefs.json.
runtime::asio::awaitable<std::optional<ApiRoute>> find_tunnel_api(SharedState state, const ServerRecord& server,
                                                                  const apptunnel::AppTunnel& tunnel,
                                                                  TunnelRecord& record);

// The candidate ports: apiPort, the server URL's own port unless 80 or 443, 8787, the URL's
// port; each once.
std::vector<std::uint16_t> candidate_ports(std::optional<std::uint16_t> api_port, std::string_view server_url);
// The probe's body names the enrolled server: an object whose "id" is its ULID text.
bool names_server(std::string_view body, const codec::Ulid& server_id);

}  // namespace nimbrel::app
