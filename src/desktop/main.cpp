// The desktop program: the window, the tray and everything the user sees. The nimbrel
// program starts it for every run that is not a headless command.
#include "platform/sqlite/library_settings.h"
#include "src/desktop/desktop_run.h"

int main(int argc, char** argv) {
  nimbrel::sqlite::configure_sqlite_library();
  nimbrel::program::run_desktop(argc, argv);
}
