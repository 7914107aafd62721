#pragma once
// The IP address forms of URL hosts. IPv4 takes the old number forms (1 to 4 parts, each
// decimal, octal with a leading 0 or hex with 0x; the last part fills the remaining bytes),
// IPv6 the usual text form with :: and an optional dotted IPv4 tail.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/url/url_error.h"

namespace nimbrel::url {

using Ipv4Address = std::uint32_t;
using Ipv6Address = std::array<std::uint16_t, 8>;

// Whether a domain's last label (a trailing empty one set aside) is a number, which makes the
// whole domain an IPv4 address or a failure.
bool ends_in_a_number(std::string_view domain);

Result<Ipv4Address, UrlError> parse_ipv4(std::string_view text);
// `text` without the brackets.
Result<Ipv6Address, UrlError> parse_ipv6(std::string_view text);

std::string serialize_ipv4(Ipv4Address address);
// Lower-case hex pieces, the first longest run of two or more zero pieces as "::"; no brackets.
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace nimbrel::url
