#pragma once
// The one rule for a server address that a command or a device link is given.
#include <string>
#include <string_view>

#include "app/errors/shell_error.h"
#include "platform/base/result.h"

namespace nimbrel::app {

// Trims Unicode white space, drops every trailing "/", and accepts what then begins with
// "http://" or "https://" (case-sensitive; nothing else is examined). Otherwise bad_request
// "a server URL starts with http:// or https://".
Result<std::string, ShellError> checked_server_url(std::string_view url);

}  // namespace nimbrel::app
