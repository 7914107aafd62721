#pragma once
// The front-matter rule of knowledge-base pages, the exact-passage search of edit_page and
// the line endings of the lines the tools add.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace nimbrel::agent {

// Succeeds, or gives the refusal text the caller reports as invalid arguments.
Result<void, std::string> check_page_frontmatter(std::string_view path, std::string_view text);

// How often `needle` (not empty) occurs, overlapping occurrences included, and where the
// first one starts. Positions are not kept: a one-byte needle on a large page costs nothing.
struct Occurrences {
  std::size_t count = 0;
  std::size_t first = 0;
};
Occurrences find_occurrences(std::string_view text, std::string_view needle);

// The line ending of the line at byte `at`: the break that ends it, else the page's last
// break before it; "\r\n" or "\n" (also for a text without any).
std::string_view line_ending_at(std::string_view text, std::size_t at);

// `text` with each line break ("\r\n" or "\n") written as `ending`; a lone "\r" is kept.
std::string with_line_ending(std::string_view text, std::string_view ending);

// A YYYY-MM-DD text naming a day that exists.
bool is_calendar_date(std::string_view text);

}  // namespace nimbrel::agent
