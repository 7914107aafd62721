#pragma once
// Going back to the version the last update replaced, where the program is one AppImage
// file: the kept copy is put in place of the running image and the records of the update
// are removed. The kept copy itself stays where it is.
#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "platform/base/result.h"

namespace nimbrel::app {
class AppState;
}

namespace nimbrel::app::updates {

// bad_request "no previous version is kept on this device" without a record or its file;
// unavailable "going back is available for the AppImage; reinstall the older version here"
// when this is no AppImage; internal "io: ..." when the swap fails (the image unchanged);
// the settings' errors after it. Answers {}; restarting is the caller's.
Result<nlohmann::json, ShellError> go_back_update(AppState& state);

// The staging file beside the image: its extension replaced by "back".
std::filesystem::path back_staging_path(const std::filesystem::path& image);

}  // namespace nimbrel::app::updates
