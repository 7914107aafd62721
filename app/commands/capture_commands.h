#pragma once
// The rows of capture_source, capture_save and import_run (capture_chat is a chat command).
#include <nlohmann/json.hpp>

#include "app/capture/capture_args.h"
#include "app/commands/command_row.h"
#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

CommandRows capture_command_rows() noexcept;

}  // namespace nimbrel::app::commands
