#pragma once
// The agent's move tool around the relink: where a move is logged, how a job's refused
// move reads, and the short list of pages it names in its answer.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/markdown/relink.h"
#include "platform/base/result.h"

namespace nimbrel::markdown {

// Whether the run may write a path of a vault (its scope's check with the write flag).
using MayWrite = std::function<bool(const codec::Ulid& vault, std::string_view path)>;

// Appends one log page candidate: "Wiki/log.md" for k = 0, else the first k folders
// joined with "/" followed by "/Wiki/log.md".
void log_page_path(const std::vector<std::string_view>& folders, std::size_t k, std::vector<std::string>& candidates);

// The log page of a move of `from`: inside a "Wiki" folder that folder's "log.md";
// otherwise the nearest "Wiki/log.md" from the deepest folder up to the root. The first
// candidate that passes the path rules and that the run may write, in its checked form.
std::optional<std::string> move_log_page(const MayWrite& may_write, const codec::Ulid& vault, std::string_view from);

// The log page, or the refusal text when no page qualifies.
Result<std::string, std::string> move_refused_error(std::optional<std::string> log_page);

// The paths of the first 20 items sorted by bytes and joined with ", ", then
// " and {n} more" for the rest.
std::string summarize_paths(const std::vector<PagePlace>& items);

}  // namespace nimbrel::markdown
