#include "libs/markdown/code_spans.h"

namespace nimbrel::markdown {
namespace {

std::size_t run_end(std::string_view line, std::size_t at) {
  while (at < line.size() && line[at] == '`') ++at;
  return at;
}

}  // namespace

std::string mask_code_spans(std::string_view line) {
  std::string out(line);
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '`') {
      ++i;
      continue;
    }
    const std::size_t open_end = run_end(line, i);
    const std::size_t length = open_end - i;
    std::size_t j = open_end;
    std::size_t close_end = std::string_view::npos;
    while (j < line.size()) {
      if (line[j] != '`') {
        ++j;
        continue;
      }
      const std::size_t end = run_end(line, j);
      if (end - j == length) {
        close_end = end;
        break;
      }
      j = end;
    }
    if (close_end == std::string_view::npos) {
      i = open_end;
      continue;
    }
    out.replace(i, close_end - i, close_end - i, ' ');
    i = close_end;
  }
  return out;
}

}  // namespace nimbrel::markdown
