#pragma once
// Pieces of the page-reading tools other code shares: heading keys and section cutting.
#include <string>
#include <string_view>

#include "libs/agent/tool_error.h"
#include "platform/base/result.h"

namespace nimbrel::agent {

// Trimmed, leading "#" dropped, white-space runs as one blank, lower-cased.
std::string parse_heading_line(std::string_view text);
inline std::string normalize_heading(std::string_view text) { return parse_heading_line(text); }

// The section of `page` under the heading `wanted` names (a wiki link's brackets and a page
// prefix before "#" allowed), or NotFound listing the page's headings.
Result<std::string, ToolError> page_section(std::string_view page, std::string_view path, std::string_view wanted);

// The first `max_chars` characters, then "\n[truncated]" when there were more.
std::string cap_characters(std::string text, std::size_t max_chars);

inline constexpr std::size_t max_read_characters = 200000;

}  // namespace nimbrel::agent
