#pragma once
// Installing the downloaded update when the application quits. The file is read once; those
// very bytes are verified again and, on an AppImage, put in place of the image (see
// file_swap.h), after the running image has been kept as the previous version. Nothing is
// reported to the user: every outcome is a log line and the answer.
#include <string_view>

#include "app/settings/prefs.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"

namespace nimbrel::app {
class AppState;
}

namespace nimbrel::app::updates {

// Blocking. Answers whether the update was installed and asked for a relaunch.
// - no pending update, or its file unreadable: false, nothing changes;
// - the file no longer verifies or is not newer: "the downloaded update no longer
//   verifies; dropped", the file and the record removed;
// - not an AppImage: "update ready but this is not an updater install (or a dev build); not
//   installed", kept for the next quit;
// - the swap fails: "update not installed; the current version stays", the image untouched
//   and the update's records cleared.
bool install_pending_update(AppState& state, std::string_view running);

// Clears `pending`, `installed` and the first start they announce, and writes prefs.json.
Result<Prefs, ShellError> clear_update_records(AppState& state);

// The name under which the running image is kept: "Nimbrel-{version}.AppImage".
std::string previous_file_name(std::string_view running);

}  // namespace nimbrel::app::updates
