#pragma once
// The line classes needed to find headings, links, tags and tasks without reading code.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::markdown {

enum class LineKind {
  blank,      // only white space, outside a fence
  code,       // fenced (fence lines included) or indented code
  heading,    // an ATX heading, or the text line above a setext underline
  underline,  // a setext underline
  text,       // everything else
};

struct ScannedLine {
  LineKind kind = LineKind::text;
  std::uint8_t level = 0;                   // 1 to 6 for headings
  std::optional<std::string> heading_text;  // present exactly for headings (may be empty)
  bool list_item = false;                   // opens a list item
  bool quoted = false;                      // starts with a block-quote marker
};

// One result per line, in order. The lines are a page's body, without front matter.
std::vector<ScannedLine> scan_lines(const std::vector<std::string_view>& lines);

// The number of bytes of block-quote markers at the start of a line: repeatedly up to
// three spaces, ">" and one optional space.
std::size_t quote_prefix_length(std::string_view line);

}  // namespace nimbrel::markdown
