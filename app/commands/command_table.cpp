/*
 * Gathers the command rows of the application's modules into one table, built on the first call
 * and shared by later ones. Each module keeps its own rows and hands over a view of them, so a new
 * command in a listed module needs no change here, while a new module needs both its header and
 * its line.
 */
#include "app/commands/command_table.h"

#include "app/commands/admin_commands.h"
#include "app/commands/app_commands.h"
#include "app/commands/background_commands.h"
#include "app/commands/capture_commands.h"
#include "app/commands/calendar_commands.h"
#include "app/commands/chat_commands.h"
#include "app/commands/fs_commands.h"
#include "app/commands/identity_commands.h"
#include "app/commands/profiles_commands.h"
#include "app/commands/search_commands.h"
#include "app/commands/servers_commands.h"
#include "app/commands/servers_list_commands.h"
#include "app/commands/setup_commands.h"
#include "app/commands/spaces_commands.h"
#include "app/commands/sync_commands.h"
#include "app/commands/sync_answer_commands.h"
#include "app/commands/sync_copy_commands.h"
#include "app/commands/tasks_commands.h"
#include "app/commands/vaults_commands.h"
#include "app/commands/providers_commands.h"
#include "app/commands/updates_commands.h"
#include "app/commands/signin_commands.h"
#include "app/commands/messages_commands.h"
#include "app/commands/notify_commands.h"

namespace nimbrel::app::commands {

// Being noexcept, it ends the program if building the table throws.
const CommandTable& command_table() noexcept {
  // One line per module.
  static const CommandRows modules[] = {
      app_command_rows(),
      vault_command_rows(),
      fs_command_rows(),
      search_command_rows(),
      space_command_rows(),
      task_command_rows(),
      updates_command_rows(),
      sync_command_rows(),
      sync_copy_command_rows(),
      servers_command_rows(),
      servers_list_command_rows(),
      admin_command_rows(),
      profile_command_rows(),
      setup_command_rows(),
      identity_command_rows(),
      sync_answer_command_rows(),
      background_command_rows(),
      capture_command_rows(),
      providers_command_rows(),
      calendar_command_rows(),
      signin_command_rows(),
      messages_command_rows(),
      notify_command_rows(),
      chat_command_rows(),
  };
  // Must follow the module list it is built from. Initialization of a static local runs once even
  // when several threads make the first call together, and the returned reference stays valid
  // after the call.
  static const CommandTable table{modules};
  return table;
}

}  // namespace nimbrel::app::commands
