#pragma once
// The update check: every enrolled server's update answers, one server after another, the
// choice of the release to offer, and the findings recorded in the update state.
#include <memory>
#include <string_view>

#include "app/errors/shell_error.h"
#include "app/updates/capped_fetch.h"
#include "app/updates/release_choice.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {
class AppState;
}

namespace nimbrel::app::updates {

// With updates off: an empty choice, no request, nothing written. Otherwise a server that
// fails is logged ("update check: server skipped") and left out; lastCheck, the offers and
// heldBackBy are recorded and prefs.json written; a pending update no longer newer than
// `running` is removed with its file; a newly found version is announced with the "update"
// event of kind "available". Failures: internal "version: ..." for a running version that
// does not parse, "prefs lock", and the settings' write error.
runtime::asio::awaitable<Result<UpdateChoice, ShellError>> check_for_update(std::shared_ptr<AppState> state,
                                                                             std::string running,
                                                                             std::string target,
                                                                             UpdateTimings timings = {});

}  // namespace nimbrel::app::updates
