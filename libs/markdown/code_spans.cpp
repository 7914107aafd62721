/*
 * Pairs backtick runs of equal length within one line and blanks whatever a pair encloses. Masking
 * takes its ranges from the finder, which returns them from left to right without overlap.
 */
#include "libs/markdown/code_spans.h"

namespace nimbrel::markdown {
namespace {

std::size_t run_end(std::string_view line, std::size_t at) {
  while (at < line.size() && line[at] == '`') ++at;
  return at;
}

}  // namespace

std::vector<CodeSpan> find_code_spans(std::string_view line) {
  std::vector<CodeSpan> spans;
  std::size_t i = line.find('`');
  while (i < line.size()) {
    const std::size_t open_end = run_end(line, i);
    const std::size_t length = open_end - i;
    std::size_t close_end = std::string_view::npos;
    for (std::size_t j = line.find('`', open_end); j < line.size(); j = line.find('`', j)) {
      const std::size_t end = run_end(line, j);
      if (end - j == length) {
        close_end = end;
        break;
      }
      j = end;
    }
    // An unmatched run is skipped whole, so its tail cannot open a shorter span: "``a`" yields
    // none, and the search goes on at the last backtick.
    if (close_end == std::string_view::npos) {
      i = line.find('`', open_end);
      continue;
    }
    spans.push_back({i, close_end});
    i = line.find('`', close_end);
  }
  return spans;
}

std::string mask_code_spans(std::string_view line) {
  std::string out(line);
  for (const CodeSpan& span : find_code_spans(line)) out.replace(span.start, span.end - span.start, span.end - span.start, ' ');
  return out;
}

}  // namespace nimbrel::markdown
