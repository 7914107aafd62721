/*
 * Judges a path purely by its text, segment by segment between slashes, without touching the file
 * system. The page test, title and kind all rest on the same walk over the segments.
 */
#include "libs/search/page_rules.h"

#include <algorithm>

namespace nimbrel::search {

namespace {

template <class F>
void for_each_segment(std::string_view path, F&& each) {
  std::size_t start = 0;
  // The <= lets an empty path or a trailing slash yield a last, empty segment: "a/" gives "a" and
  // "".
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    each(path.substr(start, end - start));
    start = end + 1;
  }
}

std::string_view last_segment(std::string_view path) {
  std::string_view last;
  for_each_segment(path, [&](std::string_view segment) {
    if (!segment.empty()) last = segment;
  });
  return last;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_search_page(std::string_view path) {
  bool dotted = false;
  for_each_segment(path, [&](std::string_view segment) { dotted = dotted || segment.starts_with('.'); });
  if (dotted) return false;
  const std::string_view name = last_segment(path);
  // Also keeps the subtraction below from wrapping on short names.
  if (name.size() <= 3) return false;
  const std::string_view tail = name.substr(name.size() - 3);
  return tail[0] == '.' && ascii_lower(tail[1]) == 'm' && ascii_lower(tail[2]) == 'd';
}

std::string page_title(std::string_view path) {
  std::string_view name = last_segment(path);
  // A page's name has more than three bytes, so the title is never empty here.
  if (is_search_page(path)) name.remove_suffix(3);
  return std::string(name);
}

std::string_view page_kind(std::string_view path) {
  bool source = false;
  // Whole segments are compared: "Sources/a.md" is a source, "Sources.md" and "sources/a.md" are
  // notes.
  for_each_segment(path, [&](std::string_view segment) { source = source || segment == "Sources"; });
  return source ? "source" : "note";
}

}  // namespace nimbrel::search
