#pragma once
// Why a text is not a URL.
#include <string_view>

namespace nimbrel::url {

enum class UrlError {
  missing_scheme,        // no scheme, and no base it could be relative to
  missing_host,          // a special URL, or credentials, without a host
  invalid_domain,        // the domain has no ASCII form, or holds a forbidden code point
  forbidden_host_code_point,
  invalid_ipv4,
  invalid_ipv6,
  invalid_port,          // not digits, or above 65535
};

// A short English phrase, such as "invalid port".
std::string_view message(UrlError error);

}  // namespace nimbrel::url
