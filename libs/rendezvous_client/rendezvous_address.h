#pragma once
// The rendezvous address setting: "udp://host:port", "rendezvous://host:port", "host:port",
// "[v6]:port", "[v6]", a bare IPv6 literal, or a host alone; the port defaults to 51821.
// Resolving the host is the caller's business.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace nimbrel::rendezvous_client {

inline constexpr std::uint16_t default_rendezvous_port = 51821;

struct RendezvousAddress {
  std::string host;
  std::uint16_t port = default_rendezvous_port;
  friend bool operator==(const RendezvousAddress&, const RendezvousAddress&) = default;
};

struct RendezvousAddressError {
  std::string input;  // untrimmed, as given
  std::string message() const;  // "rendezvous URL {input} is not udp://host:port, host:port or host"
};

Result<RendezvousAddress, RendezvousAddressError> parse_rendezvous_address(std::string_view text);

}  // namespace nimbrel::rendezvous_client
