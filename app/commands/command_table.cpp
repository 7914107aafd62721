#include "app/commands/command_table.h"

#include "app/commands/app_commands.h"
#include "app/commands/updates_commands.h"

namespace nimbrel::app::commands {

const CommandTable& command_table() noexcept {
  // One line per module.
  static const CommandRows modules[] = {
      app_command_rows(),
      updates_command_rows(),
  };
  static const CommandTable table{modules};
  return table;
}

}  // namespace nimbrel::app::commands
