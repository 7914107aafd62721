#pragma once
// Inline code found and blanked out, so that links and tags inside it are not seen.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::markdown {

// Byte range of one code span, both backtick runs included.
struct CodeSpan {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Scanning from the left, a run of N backticks opens a span that ends with the next run of
// exactly N backticks; a run without such a partner stays text. Never across a line end.
std::vector<CodeSpan> find_code_spans(std::string_view line);

// The line with every code span overwritten by spaces byte for byte: offsets stay the same.
std::string mask_code_spans(std::string_view line);

}  // namespace nimbrel::markdown
