#include "platform/http/address_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace nimbrel::http {

namespace {

// One address block: the first `bits` bits of `prefix`.
template <std::size_t N>
struct Block {
  unsigned char prefix[N];
  unsigned bits;
};

template <std::size_t N>
bool in_block(const unsigned char* a, const Block<N>& block) {
  const unsigned whole = block.bits / 8, rest = block.bits % 8;
  if (std::memcmp(a, block.prefix, whole) != 0) return false;
  if (rest == 0) return true;
  const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (a[whole] & mask) == (block.prefix[whole] & mask);
}

template <std::size_t N, std::size_t M>
bool in_any(const unsigned char* a, const Block<N> (&blocks)[M]) {
  return std::any_of(std::begin(blocks), std::end(blocks), [&](const Block<N>& b) { return in_block(a, b); });
}

// The IANA IPv4 special-purpose blocks that are not globally reachable, with multicast, which
// a fetch has no use for.
constexpr Block<4> refused_ipv4[] = {
    {{0, 0, 0, 0}, 8},          // "this network"
    {{10, 0, 0, 0}, 8},         // private use
    {{100, 64, 0, 0}, 10},      // shared address space
    {{127, 0, 0, 0}, 8},        // loopback
    {{169, 254, 0, 0}, 16},     // link local
    {{172, 16, 0, 0}, 12},      // private use
    {{192, 0, 0, 0}, 24},       // IETF protocol assignments (but for the two anycast addresses below)
    {{192, 0, 2, 0}, 24},       // documentation (TEST-NET-1)
    {{192, 168, 0, 0}, 16},     // private use
    {{198, 18, 0, 0}, 15},      // benchmarking
    {{198, 51, 100, 0}, 24},    // documentation (TEST-NET-2)
    {{203, 0, 113, 0}, 24},     // documentation (TEST-NET-3)
    {{224, 0, 0, 0}, 4},        // multicast
    {{240, 0, 0, 0}, 4},        // reserved, and the limited broadcast address within it
};

// Inside 192.0.0.0/24, the globally reachable ones: PCP and TURN anycast.
constexpr Block<4> reachable_ipv4[] = {
    {{192, 0, 0, 9}, 32},
    {{192, 0, 0, 10}, 32},
};

// Within global unicast (2000::/3), the IANA IPv6 special-purpose blocks that are not
// globally reachable. Everything outside 2000::/3 but the two forms that carry an IPv4
// address is not globally reachable either: loopback, unspecified, discard-only, local-use
// translation, segment routing (5f00::/16), unique-local, link-local, site-local (fec0::/10),
// multicast and the unassigned rest.
constexpr Block<16> refused_ipv6[] = {
    {{0x20, 0x01, 0x00, 0x00}, 23},              // IETF protocol assignments, Teredo included
    {{0x20, 0x01, 0x0d, 0xb8}, 32},              // documentation
    {{0x3f, 0xff, 0x00, 0x00}, 20},              // documentation
};

// Inside 2001::/23, the globally reachable ones.
constexpr Block<16> reachable_ipv6[] = {
    {{0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}, 128},  // PCP anycast
    {{0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02}, 128},  // TURN anycast
    {{0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03}, 128},  // DNS-SD service registration anycast
    {{0x20, 0x01, 0x00, 0x03}, 32},                                         // AMT
    {{0x20, 0x01, 0x00, 0x04, 0x01, 0x12}, 48},                             // AS112
    {{0x20, 0x01, 0x00, 0x20}, 28},                                         // ORCHIDv2
    {{0x20, 0x01, 0x00, 0x30}, 28},                                         // drone remote ID
};

constexpr Block<16> ipv4_mapped{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 96};
constexpr Block<16> nat64{{0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0}, 96};
constexpr Block<16> six_to_four{{0x20, 0x02}, 16};
constexpr Block<16> global_unicast{{0x20}, 3};

}  // namespace

bool is_public_ipv4(const unsigned char a[4]) {
  return !in_any(a, refused_ipv4) || in_any(a, reachable_ipv4);
}

bool is_public_ipv6(const unsigned char a[16]) {
  // These reach the IPv4 address they carry: through this host's own stack, a NAT64
  // translator, or a 6to4 relay.
  if (in_block(a, ipv4_mapped) || in_block(a, nat64)) return is_public_ipv4(a + 12);
  if (in_block(a, six_to_four)) return is_public_ipv4(a + 2);
  if (!in_block(a, global_unicast)) return false;
  return !in_any(a, refused_ipv6) || in_any(a, reachable_ipv6);
}

std::shared_ptr<const AddressPolicy> AddressPolicy::public_internet() {
  static const auto policy = std::make_shared<const AddressPolicy>();
  return policy;
}

std::shared_ptr<const AddressPolicy> AddressPolicy::public_internet_and(std::vector<Endpoint> extra) {
  auto policy = std::make_shared<AddressPolicy>();
  for (const Endpoint& e : extra) {
    Raw raw;
    raw.port = e.port;
    if (::inet_pton(AF_INET, e.address.c_str(), raw.bytes) == 1) {
      raw.family = AF_INET;
    } else if (::inet_pton(AF_INET6, e.address.c_str(), raw.bytes) == 1) {
      raw.family = AF_INET6;
    } else {
      continue;  // not an address: admits nothing
    }
    policy->extra_.push_back(raw);
  }
  return policy;
}

bool AddressPolicy::admits(const sockaddr* address, socklen_t length) const {
  if (address == nullptr) return false;
  const unsigned char* bytes = nullptr;
  std::uint16_t port = 0;
  std::size_t size = 0;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    bytes = reinterpret_cast<const unsigned char*>(&in->sin_addr);
    port = ntohs(in->sin_port);
    size = 4;
  } else if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    bytes = reinterpret_cast<const unsigned char*>(&in6->sin6_addr);
    port = ntohs(in6->sin6_port);
    size = 16;
  } else {
    return false;  // Unix sockets and anything else
  }
  for (const Raw& raw : extra_) {
    if (raw.family == address->sa_family && raw.port == port && std::memcmp(raw.bytes, bytes, size) == 0) return true;
  }
  return size == 4 ? is_public_ipv4(bytes) : is_public_ipv6(bytes);
}

}  // namespace nimbrel::http
