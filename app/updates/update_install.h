#pragma once
// Turning the offered release into a pending update: a fresh check, the release chosen, its
// build for this platform streamed to a temporary file under updates/ (never more bytes than
// announced), verified against the built-in key, moved into updates/pending/ and recorded as
// `pending`. Nothing is installed here; that happens at quit (pending_install.h).
//
// Installs of the check loop and of the command run one at a time: they share the folder.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "app/updates/capped_fetch.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {
class AppState;
}

namespace nimbrel::app::updates {

// Answers {}. Refusals before the download: updates off, a copy that does not update itself,
// the check's failure, nothing to install (conflict when servers hold the newest back), a
// missing build, a version text that is not a plain version, a version not newer. Then
// download and verification failures, each also sent as the "update" event of kind
// "failed"; on any of them the earlier pending update stays as it was.
runtime::asio::awaitable<Result<nlohmann::json, ShellError>> install_update(std::shared_ptr<AppState> state,
                                                                             std::string running, bool force,
                                                                             bool now, UpdateTimings timings = {});

// Whether a version text may stand in a URL segment and a file name: ASCII letters, digits,
// ".", "+" and "-" only, and not empty.
bool plain_version_text(std::string_view version);

}  // namespace nimbrel::app::updates
