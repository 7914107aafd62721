#pragma once
// CommonMark's raw HTML, for the scanner: what opens and ends an HTML block, and how far a
// tag, comment, declaration or autolink written inline reaches. Only recognises; nothing
// here is HTML parsing.
#include <cstddef>
#include <string_view>

namespace nimbrel::markdown {

// The end (one past ">") of the inline HTML or autolink that starts with the "<" at `at`,
// or 0 when none starts there. Tags may run over line ends held in `text`.
std::size_t inline_html_end(std::string_view text, std::size_t at);

// The kind (1 to 7) of HTML block a line's text opens when it begins with "<", or 0.
// Kind 7 cannot interrupt a paragraph, not even lazily: `after_paragraph` rules it out.
int html_block_start(std::string_view text, bool after_paragraph);

// Whether a line holds the end of an HTML block of kind 1 to 5.
bool html_block_ends(int kind, std::string_view line);

}  // namespace nimbrel::markdown
