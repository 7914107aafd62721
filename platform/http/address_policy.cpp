#include "platform/http/address_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace nimbrel::http {

bool is_public_ipv4(const unsigned char a[4]) {
  if (a[0] == 0 || a[0] == 10 || a[0] == 127) return false;
  if (a[0] == 172 && (a[1] & 0xF0) == 16) return false;
  if (a[0] == 192 && a[1] == 168) return false;
  if (a[0] == 100 && (a[1] & 0xC0) == 64) return false;
  if (a[0] == 169 && a[1] == 254) return false;
  if ((a[0] & 0xF0) == 224) return false;  // multicast
  if (a[0] == 255 && a[1] == 255 && a[2] == 255 && a[3] == 255) return false;
  return true;
}

bool is_public_ipv6(const unsigned char a[16]) {
  static constexpr unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(a, mapped_prefix, 12) == 0) return is_public_ipv4(a + 12);
  const bool high_zero = std::all_of(a, a + 15, [](unsigned char b) { return b == 0; });
  if (high_zero && (a[15] == 0 || a[15] == 1)) return false;  // :: and ::1
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return false;    // fe80::/10
  if ((a[0] & 0xFE) == 0xFC) return false;                    // fc00::/7
  if (a[0] == 0xFF) return false;                             // multicast
  return true;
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
