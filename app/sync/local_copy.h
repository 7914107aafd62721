#pragma once
// How the sync commands find the open copy their `vault` argument names.
#include <memory>
#include <string_view>

#include "app/app_state.h"
#include "app/shell_error.h"
#include "platform/base/result.h"

namespace nimbrel::app {

// bad_request "not a vault id: {}" for a text that is no vault id; unavailable "this vault
// has no local copy" when no copy of it is open on this device.
Result<std::shared_ptr<OpenCopy>, ShellError> local_copy(AppState& state, std::string_view vault);

}  // namespace nimbrel::app
