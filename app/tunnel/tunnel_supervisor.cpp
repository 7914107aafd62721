/*
 * Turns a tunnel status change into a routing decision for one server. supervise_app_tunnel holds
 * the current ApiRoute between passes and calls find_tunnel_api when a path exists but no route
 * does. That search opens forwarders with forwarder_to and accepts a port after the server's id
 * has been matched, by names_server on a plain answer or by identified_over through TLS;
 * remember_port then records it. Forwarders of rejected ports end with their local route object,
 * so one accepted route at most reaches the supervisor.
 */
#include "app/tunnel/tunnel_supervisor.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/server_access/server_api.h"
#include "app/servers/server_login.h"
#include "app/tunnel/tunnel_utils.h"
#include "platform/json/reader.h"
#include "platform/log/log.h"

namespace nimbrel::app {

namespace asio = runtime::asio;

namespace {

constexpr auto probe_timeout = std::chrono::seconds(4);

// Nullopt means the tunnel could not open a forwarder to the port. The authority is the local
// listening address, so the base built from it differs from the server's URL while still leading
// to it.
asio::awaitable<std::optional<ApiRoute>> forwarder_to(SharedState state, const ServerRecord& server,
                                                      const apptunnel::AppTunnel& tunnel, std::uint16_t port, bool https) {
  auto forwarded = co_await tunnel.forward(port);
  if (!forwarded) co_return std::nullopt;
  const std::string authority = forwarded->first.address().to_string() + ":" + std::to_string(forwarded->first.port());
  ApiRoute route{forwarded->first, runtime::ScopedTask(std::move(forwarded->second)),
                 std::string(https ? "https" : "http") + "://" + authority, nullptr};
  if (https) {
    // The mapping has to exist before the first request to this base, as identify_server already
    // relies on it for the TLS check.
    state->http.connect_to(authority, tunnel_tls_origin(server.url));
    // A shared_ptr built from nullptr with a deleter still runs that deleter, which makes it a
    // scope guard here. The lambda keeps its own client and authority, so the mapping can be
    // removed without the application state.
    route.origin_mapping = std::shared_ptr<void>(nullptr, [client = state->http, authority](void*) {
      client.drop_connect_to(authority);
    });
  }
  co_return route;
}

// The enrolled server answers on the route's base over TLS.
asio::awaitable<bool> identified_over(SharedState state, const ServerRecord& server, const ApiRoute& route) {
  auto identity = co_await identify_server(state->http, route.base);
  co_return identity && identity->id == server.server_id;
}

// Writing the settings syncs the file: on the pool, never on the runtime thread.
asio::awaitable<void> remember_port(SharedState state, const ServerRecord& server, TunnelRecord& record,
                                    std::uint16_t port, bool https) {
  // An unchanged port and scheme cost no settings write, so repeated reconnects to the same API
  // leave the file alone.
  if (record.api_port == port && record.api_https == https) co_return;
  record.api_port = port;
  record.api_https = https;
  const std::string& url = server.url;
  // The references stay valid because this coroutine waits for the change to finish before its
  // frame ends. If the server's entry has been removed meanwhile, the lookup finds nothing and no
  // entry is created.
  auto change = [&url, &port, &https](Prefs& prefs) {
    if (auto at = prefs.app_tunnels.find(url); at != prefs.app_tunnels.end()) {
      at->second.api_port = port;
      at->second.api_https = https;
    }
  };
  (void)co_await change_prefs_on_pool(state, std::move(change));
}

}  // namespace

std::string tunnel_tls_origin(std::string_view server_url) {
  const auto sep = server_url.find("://");
  const bool https = server_url.substr(0, sep) == "https";
  std::string_view authority = sep == std::string_view::npos ? server_url : server_url.substr(sep + 3);
  authority = authority.substr(0, authority.find('/'));
  if (!https) {
    const auto close = authority.find(']');
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
      authority = authority.substr(0, colon);
    }
  }
  return "https://" + std::string(authority);
}

std::vector<std::uint16_t> candidate_ports(std::optional<std::uint16_t> api_port, std::string_view server_url) {
  std::vector<std::uint16_t> ports;
  const auto add = [&](std::uint16_t p) {
    if (std::ranges::find(ports, p) == ports.end()) ports.push_back(p);
  };
  const auto own = url_port(server_url);
  if (api_port) add(*api_port);
  if (own && *own != 80 && *own != 443) add(*own);
  add(8787);
  if (own) add(*own);
  return ports;
}

// Text that does not parse, a non-object, or an id that is missing or not a string counts as
// another server, so the type is checked before the value is read.
bool names_server(std::string_view body, const codec::Ulid& server_id) {
  const auto parsed = json::parse_or_discard(body);
  if (!parsed.is_object()) return false;
  const auto id = parsed.find("id");
  return id != parsed.end() && id->is_string() && id->get<std::string>() == server_id.to_string();
}

asio::awaitable<std::optional<ApiRoute>> find_tunnel_api(SharedState state, const ServerRecord& server,
                                                         const apptunnel::AppTunnel& tunnel, TunnelRecord& record) {
  if (record.api_url) {
    if (const auto api = parse_api_url(*record.api_url)) {
      const auto [port, https] = *api;
      auto route = co_await forwarder_to(state, server, tunnel, port, https);
      if (route) {
        // Plain HTTP is probed straight through the tunnel, whereas https needs the forwarder and
        // its origin mapping for the client to make the TLS connection. A failed match falls
        // through to the candidate ports.
        bool found = false;
        if (https) {
          found = co_await identified_over(state, server, *route);
        } else {
          const auto outcome = co_await apptunnel::probe_server_api(probe_timeout, tunnel, port);
          const auto* answer = std::get_if<apptunnel::ProbeAnswer>(&outcome);
          found = answer && names_server(answer->body, server.server_id);
        }
        if (found) {
          co_await remember_port(state, server, record, port, https);
          co_return route;
        }
      }
    }
  }
  for (const std::uint16_t port : candidate_ports(record.api_port, server.url)) {
    const auto outcome = co_await apptunnel::probe_server_api(probe_timeout, tunnel, port);
    if (const auto* answer = std::get_if<apptunnel::ProbeAnswer>(&outcome)) {
      if (!names_server(answer->body, server.server_id)) continue;
      auto route = co_await forwarder_to(state, server, tunnel, port, false);
      if (!route) continue;
      co_await remember_port(state, server, record, port, false);
      co_return route;
    }
    // Something answered but not in a form the plain probe could use, so the same port is tried
    // again as https. Any other probe outcome moves on to the next port.
    if (std::holds_alternative<apptunnel::ProbeBadAnswer>(outcome)) {
      auto route = co_await forwarder_to(state, server, tunnel, port, true);
      if (!route) continue;
      const bool identified = co_await identified_over(state, server, *route);
      if (!identified) continue;
      co_await remember_port(state, server, record, port, true);
      co_return route;
    }
  }
  co_return std::nullopt;
}

asio::awaitable<void> supervise_app_tunnel(std::weak_ptr<AppState> weak, ServerRecord server, TunnelRecord record,
                                           std::shared_ptr<apptunnel::AppTunnel> tunnel) {
  auto status = tunnel->status();
  std::optional<ApiRoute> route;
  for (;;) {
    const auto path = status.get_and_update().path;
    {
      // The strong reference lives only for this block. Holding it across the wait below would
      // keep the application state alive for as long as the tunnel stays quiet.
      SharedState state = weak.lock();
      if (!state) co_return;
      // Losing the path drops the route, so the next path starts a new search. A search that found
      // nothing leaves the route empty and is repeated on the next status change that has a path.
      if (!path) {
        route.reset();
      } else if (!route) {
        log::debug(tunnel_log_target, "in-app tunnel link up; checking the API through it",
                   {{"server", server.url}, {"link", apptunnel::to_text(*path)}});
        route = co_await find_tunnel_api(state, server, *tunnel, record);
        if (!route) {
          state->tunnels.set_reason(server.url,
                                    "the tunnel is up, but the server's API does not answer on its tunnel address");
        }
      }
      // The search above may have taken a while, so the status is read again. A path that is up
      // but not carrying keeps the forwarder ready while the value below stays empty and traffic
      // uses the server's address.
      const auto carrying = tunnel_status_snapshot(*tunnel).carrying;
      std::optional<std::string_view> value;
      if (carrying && route) value = route->base;
      // Logging and reloading the endpoints depend on set_route returning true, so passes that do
      // not alter the route stay quiet.
      if (state->tunnels.set_route(server.url, value)) {
        if (!value) {
          log::info(tunnel_log_target, "in-app tunnel has no path; using the server's address", {{"server", server.url}});
        } else {
          state->tunnels.set_reason(server.url, std::nullopt);
          log::info(tunnel_log_target, "server traffic goes through the in-app tunnel",
                    {{"server", server.url}, {"via", *value}, {"path", apptunnel::to_text(*carrying)}});
        }
        co_await load_server_endpoints(state);
      }
    }
    auto changed = co_await status.changed();
    if (!changed) co_return;
  }
}

}  // namespace nimbrel::app
