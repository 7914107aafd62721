#include "platform/sqlite/library_settings.h"

#include <sqlite3.h>

namespace nimbrel::sqlite {

void configure_sqlite_library() {
  // SQLITE_MISUSE once the library is in use: the defaults then stay, which is only slower.
  (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

}  // namespace nimbrel::sqlite
