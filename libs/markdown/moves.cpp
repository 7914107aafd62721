/*
 * Turns one rename into per-file moves over a vault's file list, and decides from the path alone
 * which files count as pages or text. The page test builds on the hidden-component test; nothing
 * here touches the disk or keeps state.
 */
#include "libs/markdown/moves.h"

#include <algorithm>

namespace nimbrel::markdown {
namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<Move> moves_for_rename(const std::vector<std::string>& files, std::string_view from, std::string_view to) {
  for (const std::string& file : files) {
    if (file == from) return {Move{file, std::string(to)}};
  }
  std::vector<Move> moves;
  for (const std::string& file : files) {
    // The slash check keeps siblings out: with `from` "Wiki", "Wiki/a.md" moves and "Wikis/a.md"
    // does not. The copied tail starts with that slash, so `to` needs none at its end.
    if (file.size() > from.size() && file.starts_with(from) && file[from.size()] == '/') {
      moves.push_back({file, std::string(to) + file.substr(from.size())});
    }
  }
  return moves;
}

bool has_hidden_component(std::string_view path) {
  for (std::size_t start = 0; start <= path.size();) {
    // `min` turns npos into the path's end; `end > start` then skips empty components, as in
    // "a//b".
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start && path[start] == '.') return true;
    start = end + 1;
  }
  return false;
}

bool is_page_path(std::string_view path) {
  return path.size() >= 3 && path.ends_with(".md") && !has_hidden_component(path);
}

bool is_text_page(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  return ascii_iequals(extension, "md") || ascii_iequals(extension, "txt");
}

}  // namespace nimbrel::markdown
