#pragma once
// The rule for a server address that a command is given: app/state/server_url.h's, under the
// name the handlers use.
#include <string>
#include <string_view>

#include "app/state/server_url.h"

namespace nimbrel::app::commands {

inline Result<std::string, ShellError> normalize_server_url(std::string_view url) { return checked_server_url(url); }

}  // namespace nimbrel::app::commands
