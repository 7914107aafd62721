/*
 * Cuts a page into views of its bytes and puts them together again, so the split text must stay
 * alive until the lines are joined.
 */
#include "libs/markdown/lines.h"

#include "platform/unicode/white_space.h"

namespace nimbrel::markdown {

std::vector<SourceLine> split_lines(std::string_view text) {
  std::vector<SourceLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back({text.substr(start), {}});
      break;
    }
    // The nl > start test keeps the look-back inside this line; at nl == 0 there is no byte before
    // it. For "a\r\n", nl is 2, the text is "a" and the ending is the two bytes from index 1.
    if (nl > start && text[nl - 1] == '\r') {
      lines.push_back({text.substr(start, nl - 1 - start), text.substr(nl - 1, 2)});
    } else {
      lines.push_back({text.substr(start, nl - start), text.substr(nl, 1)});
    }
    start = nl + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<SourceLine>& lines) {
  std::size_t size = 0;
  for (const SourceLine& line : lines) size += line.text.size() + line.ending.size();
  std::string out;
  out.reserve(size);
  for (const SourceLine& line : lines) {
    out.append(line.text);
    out.append(line.ending);
  }
  return out;
}

std::optional<std::size_t> front_matter_close(const std::vector<SourceLine>& lines) {
  const auto is_delimiter = [](std::string_view line) {
    return line.starts_with("---") && unicode::trim_end(line) == "---";
  };
  if (lines.empty() || !is_delimiter(lines[0].text)) return std::nullopt;
  // Starts at 1 so that the opening line cannot close itself.
  for (std::size_t j = 1; j < lines.size(); ++j) {
    if (is_delimiter(lines[j].text)) return j;
  }
  return std::nullopt;
}

}  // namespace nimbrel::markdown
