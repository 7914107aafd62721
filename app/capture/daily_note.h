#pragma once
// The writes a capture shares: a free name found and taken create-only, and the
// read-change-write of an existing page or of today's daily note, each written with the
// revision it read. Another writer in between makes the step run once more; a second clash
// is the answer.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/capture/capture_target.h"

namespace nimbrel::app::capture {

// The daily-note templates: capture_source's, and capture_save's with front matter.
inline constexpr std::string_view daily_template_short = "# {{date}}\n\n## Captured\n";
inline constexpr std::string_view daily_template_full =
    "---\ntype: daily\ncreated: {{date}}\n---\n# {{date}}\n\n## Captured\n";

using TextChange = std::function<std::string(const std::string&)>;

// base + ext, else base + " 2" + ext, " 3", …: the first path without a file, written
// create-only. Answers the path written.
asio::awaitable<Result<std::string, ShellError>> write_unique(const CaptureTarget& target, std::string base,
                                                              std::string ext, std::vector<std::uint8_t> bytes);

// The page changed in place; a missing page, or one that is not UTF-8, is left alone.
asio::awaitable<Result<void, ShellError>> update_existing(const CaptureTarget& target, std::string path,
                                                          TextChange change);

// "Daily/{date}.md" changed in place, or made from "Templates/Daily.md" (when asked and
// present) or the built-in template.
asio::awaitable<Result<void, ShellError>> update_daily_note(const CaptureTarget& target, std::string date,
                                                            std::string_view builtin, bool read_template,
                                                            TextChange change);

std::string unicode_lossy(std::string_view bytes);

}  // namespace nimbrel::app::capture
