#pragma once
// capture_save: quick capture into today's daily note, a capture page of an area, or a file
// moved from intake into "Sources/".
#include <string>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "app/startup/state_construction.h"
#include "app/capture/capture_args.h"
#include "app/errors/shell_error.h"
#include "platform/json/record.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::capture {

// bad_request "an area is one folder name" for "", a "/" anywhere, or a leading ".".
Result<std::string, ShellError> area_name_check(std::string_view area);

struct SavedCapture {
  std::string path;
};
constexpr auto json_record(json::tag_t<SavedCapture>) {
  return json::record("SavedCapture",
                      json::required("path", &SavedCapture::path)
                          .describe("Where the capture went: today's daily note (no area), the new page under "
                                    "\"Sources/{area}/\", or the saved file for a file item"));
}

runtime::asio::awaitable<Result<SavedCapture, ShellError>> capture_save(SharedState state, capture_args::SaveArgs args);

}  // namespace nimbrel::app::capture
