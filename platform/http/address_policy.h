#pragma once
// Where a request may connect. A link that a user captures, or that a model asks for, names
// any host; its DNS answers and redirects can point at this machine or the local network.
// A request that carries a policy has every address checked just before its socket is
// opened, for the first host and for each redirect, and connects to none that fails.
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::http {

// The message of a request refused by its policy.
inline constexpr std::string_view address_refused_text = "that address is not on the public internet";

class AddressPolicy {
 public:
  // Refuses every special-purpose block that is not globally reachable (loopback, private,
  // shared, link-local, documentation, benchmarking, reserved, unique-local, site-local, ...),
  // multicast, and the IPv6 forms that carry such an IPv4 address (mapped, NAT64, 6to4).
  static std::shared_ptr<const AddressPolicy> public_internet();

  // public_internet() that also admits these exact address and port pairs (IPv4 or IPv6
  // text): a test's own server on loopback.
  struct Endpoint {
    std::string address;
    std::uint16_t port = 0;
  };
  static std::shared_ptr<const AddressPolicy> public_internet_and(std::vector<Endpoint> extra);

  bool admits(const sockaddr* address, socklen_t length) const;

 private:
  struct Raw {
    int family = 0;
    unsigned char bytes[16] = {};
    std::uint16_t port = 0;
  };
  std::vector<Raw> extra_;
};

// Whether a peer address (IPv4: 4 bytes, IPv6: 16, network order) is publicly routable by the
// rules above.
bool is_public_ipv4(const unsigned char a[4]);
bool is_public_ipv6(const unsigned char a[16]);

}  // namespace nimbrel::http
