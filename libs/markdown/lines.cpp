#include "libs/markdown/lines.h"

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

}  // namespace nimbrel::markdown
