#pragma once
// capture_source: one item saved as a page of "Sources/", linked from today's daily note.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "app/startup/state_construction.h"
#include "app/capture/capture_target.h"
#include "app/capture/page_fetch.h"
#include "app/capture/capture_source_args.h"
#include "app/errors/shell_error.h"
#include "platform/json/record.h"

namespace nimbrel::app::capture {

using capture_source_args::SourceArgs;

// The checks every item passes before anything is fetched, read or written; a url item's
// link comes back trimmed.
Result<std::string, ShellError> check_item(const SourceItem& item, const std::filesystem::path& intake);

// Whether `path` names a file inside `intake` without a ".." step.
bool inside_intake(const std::filesystem::path& path, const std::filesystem::path& intake);

struct CapturedContent {
  std::optional<std::string> title, copy, channel, thumbnail, pdf;
};

// Writes the source page (and a kept PDF), the linked page's back-reference and the daily
// entry; answers the page's path.
asio::awaitable<Result<std::string, ShellError>> capture_to_daily_note(const CaptureTarget& target,
                                                                       const SourceArgs& args, std::string date,
                                                                       CapturedContent content);

struct CapturedSource {
  std::optional<std::string> note;
  std::string path;
};
constexpr auto json_record(json::tag_t<CapturedSource>) {
  return json::record(
      "CapturedSource",
      json::optional("note", &CapturedSource::note)
          .describe("Why less was kept than asked (\"Saved the link only: only web pages can be copied\", say); "
                    "absent when all was kept"),
      json::required("path", &CapturedSource::path).describe("The new source page's path"));
}

asio::awaitable<Result<CapturedSource, ShellError>> capture_source_with(SharedState state, SourceArgs args,
                                                                        WebOptions web);
asio::awaitable<Result<CapturedSource, ShellError>> capture_source(SharedState state, SourceArgs args);

// The name a shared file had: the last component of its intake path without the "{ULID}-"
// that intake put before it (invalid UTF-8 replaced); none when the path has no last component.
std::optional<std::string> intake_file_name(const std::filesystem::path& path);

// Reads a whole intake file: regular files only, never through a link, at most 256 MiB.
Result<std::string, ShellError> read_intake_file(const std::filesystem::path& path);

}  // namespace nimbrel::app::capture
