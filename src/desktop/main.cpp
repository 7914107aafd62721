// The desktop program: the window, the tray and everything the user sees. The nimbrel
// program starts it for every run that is not a headless command.
#include "platform/shell/main_thread.h"
#include "platform/shell/window.h"
#include "platform/sqlite/library_settings.h"
#include "src/desktop/automation_switch.h"
#include "src/desktop/desktop_run.h"

int main(int argc, char** argv) {
  // Before any thread starts, and before the web engine reads them.
  if (!nimbrel::program::automation_requested()) nimbrel::shell::clear_inspector_environment();
  if (nimbrel::program::built_for_tests()) nimbrel::shell::make_thread_checks_fatal();
  nimbrel::sqlite::configure_sqlite_library();
  nimbrel::program::run_desktop(argc, argv);
}
