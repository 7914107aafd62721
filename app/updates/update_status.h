#pragma once
// The settings page's view of updates, built from one copy of the settings and the running
// program. It only reads: no state changes, no file is written, no request is sent.
#include <string_view>

#include <nlohmann/json.hpp>

namespace nimbrel::app {
class AppState;
}

namespace nimbrel::app::updates {

// channel, current, install and mode always; available and source for the compatible (else
// the held-back) release; heldBackBy and heldBackVersion while a server holds one back;
// instruction for a copy that does not update itself; ready, whatsNew, previous (while its
// kept file exists) and lastCheck as recorded. Keys in ascending byte order.
nlohmann::json update_status_json(AppState& state, std::string_view running, std::string_view kind);

}  // namespace nimbrel::app::updates
