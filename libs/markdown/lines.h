#pragma once
// A page as lines, each with its own ending, so that edits give back every other byte.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::markdown {

struct SourceLine {
  std::string_view text;    // without its ending; points into the split text
  std::string_view ending;  // "\n", "\r\n", or empty on a last line without one
};

// The empty text has no lines; a text ending in "\n" has no empty last line.
std::vector<SourceLine> split_lines(std::string_view text);

// Each line's text followed by its own ending.
std::string join_lines(const std::vector<SourceLine>& lines);

// The index of the "---" line that closes the front matter a "---" first line opens;
// none when the page has no front matter. Trailing white space is allowed on both.
std::optional<std::size_t> front_matter_close(const std::vector<SourceLine>& lines);

}  // namespace nimbrel::markdown
