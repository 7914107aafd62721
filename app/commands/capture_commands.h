#pragma once
// The rows of capture_source, capture_save and import_run.
#include "app/commands/command_table.h"

namespace nimbrel::app::commands {

CommandRows capture_command_rows() noexcept;

}  // namespace nimbrel::app::commands
