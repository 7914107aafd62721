/*
 * Sorts a host into its kind and builds its serialised text. Brackets are tested first, then
 * whether the scheme is special; only a special host is percent-decoded, converted to ASCII and
 * tested for IPv4.
 */
#include "platform/url/host.h"

#include "platform/unicode/utf8.h"
#include "platform/url/idna.h"
#include "platform/url/ip_address.h"
#include "platform/url/percent_encoding.h"

namespace nimbrel::url {

Result<Host, UrlError> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return fail(UrlError::invalid_ipv6);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(address.error());
    return Host{Host::Kind::ipv6, "[" + serialize_ipv6(*address) + "]"};
  }
  if (!special) {
    for (char c : input) {
      if (is_forbidden_host_code_point(c)) return fail(UrlError::forbidden_host_code_point);
    }
    if (input.empty()) return Host{Host::Kind::empty, ""};
    return Host{Host::Kind::opaque, percent_encode(input, EncodeSet::c0_control)};
  }
  // Percent-decoding comes first because the escapes may spell out the bytes of a UTF-8 character.
  auto ascii = domain_to_ascii(unicode::decode_utf8_lossy(percent_decode(input)));
  if (!ascii) return fail(ascii.error());
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return fail(address.error());
    return Host{Host::Kind::ipv4, serialize_ipv4(*address)};
  }
  return Host{Host::Kind::domain, std::move(*ascii)};
}

}  // namespace nimbrel::url
