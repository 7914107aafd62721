#pragma once
// Small readings shared by the tunnel start, set-up, supervisor and status report: a
// tunnel key in either base64 alphabet, an API URL's port and scheme, a URL's IPv4 host,
// a strict dotted-quad address, and a copy of a tunnel's status.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "libs/apptunnel/app_tunnel.h"

namespace nimbrel::app {

inline constexpr std::string_view tunnel_log_target = "nimbrel_lib::tunnel";

// Trimmed, trailing "=" dropped; the URL-safe alphabet when the text holds '-' or '_'.
std::optional<std::array<std::uint8_t, 32>> decode_tunnel_key(std::string_view text);
// The explicit port, else 80 for "http" and 443 for "https"; none for anything else.
std::optional<std::uint16_t> url_port(std::string_view url);
// (port, https) for an "http" or "https" URL with a readable port.
std::optional<std::pair<std::uint16_t, bool>> parse_api_url(std::string_view url);
// The URL's host when it is a dotted-quad IPv4 address.
std::optional<apptunnel::Ipv4Address> api_host_ipv4(std::string_view url);
// Four decimal numbers 0-255 without leading zeros, nothing around them.
std::optional<apptunnel::Ipv4Address> parse_ipv4(std::string_view text);

apptunnel::TunnelStatus tunnel_status_snapshot(const apptunnel::AppTunnel& tunnel);

}  // namespace nimbrel::app
