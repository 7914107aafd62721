#pragma once
// A server's two update answers: GET {base}/api/v1/version and GET {base}/api/v1/updates/app,
// one after the other, without token, query or body. Each answer is capped at 16 MiB and
// given up after a stall (capped_fetch.h), so a server can neither exhaust memory nor hold
// the check up.
#include <memory>
#include <string>

#include "app/errors/shell_error.h"
#include "app/updates/capped_fetch.h"
#include "app/updates/release_choice.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {
class AppState;
}

namespace nimbrel::app::updates {

// Failures: the transport's or the server's error as request_json gives it; unavailable
// "{name}: /version: {reader error}" for a version answer that does not read; internal
// "version: {error}" for a server version that does not parse. A release list that does
// not read is an empty list.
runtime::asio::awaitable<Result<ServerUpdates, ShellError>> read_release_manifest(std::shared_ptr<AppState> state,
                                                                                   std::string url, std::string name,
                                                                                   UpdateTimings timings = {});

}  // namespace nimbrel::app::updates
