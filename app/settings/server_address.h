#pragma once
// The one spelling of a server's address that tables, routes and keychain entries are keyed by.
#include <string_view>

namespace nimbrel::app {

// The URL without its trailing "/"s.
inline std::string_view normalize_server_url(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

}  // namespace nimbrel::app
