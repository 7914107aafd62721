#pragma once
// The host of a URL: a domain (ASCII, after IDNA), an IPv4 or IPv6 address, an opaque host
// (non-special schemes: kept percent-encoded as written) or empty (file URLs, "sc:///x").
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/url/url_error.h"

namespace nimbrel::url {

struct Host {
  enum class Kind { domain, ipv4, ipv6, opaque, empty };
  Kind kind = Kind::empty;
  // The serialisation: the domain or opaque text, dotted IPv4, or IPv6 in brackets.
  std::string text;

  friend bool operator==(const Host&, const Host&) = default;
};

// `input` as written between the authority's delimiters, still percent-encoded. A special
// scheme's host is decoded and goes through IDNA (or is an address); any other is opaque
// unless bracketed.
Result<Host, UrlError> parse_host(std::string_view input, bool special);

}  // namespace nimbrel::url
