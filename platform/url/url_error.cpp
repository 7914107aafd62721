/*
 * Maps each parse error to a fixed phrase; the views point to string literals and so stay valid
 * for good.
 */
#include "platform/url/url_error.h"

namespace nimbrel::url {

std::string_view message(UrlError error) {
  switch (error) {
    case UrlError::missing_scheme:
      return "missing scheme";
    case UrlError::missing_host:
      return "missing host";
    case UrlError::invalid_domain:
      return "invalid domain";
    case UrlError::forbidden_host_code_point:
      return "forbidden host code point";
    case UrlError::invalid_ipv4:
      return "invalid IPv4 address";
    case UrlError::invalid_ipv6:
      return "invalid IPv6 address";
    case UrlError::invalid_port:
      return "invalid port";
  }
  // Reached only by a value outside the enumerators. Without a default case, compilers can warn
  // when a new one is not handled.
  return "invalid URL";
}

}  // namespace nimbrel::url
