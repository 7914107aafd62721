#pragma once
// The desktop run's own update checks: the first pass a while after start, then one a day
// after the previous pass ended. In the "auto" mode a compatible release that is not yet
// pending is downloaded as well. The mode is read afresh at every pass.
#include <memory>
#include <string>

#include "app/updates/capped_fetch.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {
class AppState;
}

namespace nimbrel::app::updates {

// One pass; failures are logged ("update check failed", "automatic update download
// failed") and never end the loop.
runtime::asio::awaitable<void> update_check_pass(std::shared_ptr<AppState> state, std::string running,
                                                 UpdateTimings timings);

// Ends at the first wait that finds the program quitting; dropping it cancels the pass in
// progress.
runtime::asio::awaitable<void> update_check_loop(std::shared_ptr<AppState> state, std::string running,
                                                 UpdateTimings timings = {});

}  // namespace nimbrel::app::updates
