#include "app/state/server_url.h"

#include "platform/unicode/white_space.h"

namespace nimbrel::app {

Result<std::string, ShellError> checked_server_url(std::string_view url) {
  std::string_view text = unicode::trim(url);
  while (text.ends_with('/')) text.remove_suffix(1);
  // A bare scheme has lost its slashes above, so it can no longer match.
  if (text.starts_with("http://") || text.starts_with("https://")) return std::string(text);
  return fail(ShellError::bad_request("a server URL starts with http:// or https://"));
}

}  // namespace nimbrel::app
