#pragma once
// Inline code blanked out, so that links and tags inside it are not seen.
#include <string>
#include <string_view>

namespace nimbrel::markdown {

// The line with every code span (a run of N backticks up to the next run of exactly N,
// both runs included) overwritten by spaces byte for byte: offsets stay the same. A
// run without a closing run stays as it is.
std::string mask_code_spans(std::string_view line);

}  // namespace nimbrel::markdown
