#pragma once
// The front-matter rule of knowledge-base pages and the exact-passage search of edit_page.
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

// A YYYY-MM-DD text naming a day that exists.
bool is_calendar_date(std::string_view text);

}  // namespace nimbrel::agent
