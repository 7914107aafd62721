/*
 * Turns the text of a rendezvous setting into a host and a port without looking the host up. The
 * text is trimmed, then loses its scheme and trailing slashes, and what remains is read as a
 * bracketed host, a host with a port, or a host alone. These steps depend on their order, since
 * the slash test would otherwise trip over "://". Refusals carry the input as it was given.
 */
#include "libs/rendezvous_client/rendezvous_address.h"

#include <optional>

#include "platform/unicode/white_space.h"

namespace nimbrel::rendezvous_client {
namespace {

// Decimal digits with an optional leading "+", at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so value stays below 655,360 and cannot overflow however long the
    // text is.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string RendezvousAddressError::message() const {
  return "rendezvous URL " + input + " is not udp://host:port, host:port or host";
}

Result<RendezvousAddress, RendezvousAddressError> parse_rendezvous_address(std::string_view input) {
  const auto refuse = [&] { return fail(RendezvousAddressError{std::string(input)}); };
  std::string_view text = unicode::trim(input);
  if (const auto scheme_end = text.find("://"); scheme_end != std::string_view::npos) {
    const std::string_view scheme = text.substr(0, scheme_end);
    if (scheme != "udp" && scheme != "rendezvous") return refuse();
    text.remove_prefix(scheme_end + 3);
  }
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty() || text.find('/') != std::string_view::npos) return refuse();

  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return refuse();
    // The brackets are not kept: "[::1]:80" gives host "::1" and port 80.
    RendezvousAddress address{std::string(text.substr(1, close - 1))};
    const std::string_view after = text.substr(close + 1);
    if (after.empty()) return address;
    if (after.front() != ':') return refuse();
    const auto port = parse_port(after.substr(1));
    if (!port) return refuse();
    address.port = *port;
    return address;
  }
  const auto colon = text.find(':');
  // No colon means a bare host, and two or more mean an IPv6 literal such as "::1", whose last
  // group must not be taken for a port. Both keep the default port.
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    return RendezvousAddress{std::string(text)};
  }
  const std::string_view host = text.substr(0, colon);
  const auto port = parse_port(text.substr(colon + 1));
  // Refuses ":80", "host:" and "host:0".
  if (host.empty() || !port || *port == 0) return refuse();
  return RendezvousAddress{std::string(host), *port};
}

}  // namespace nimbrel::rendezvous_client
