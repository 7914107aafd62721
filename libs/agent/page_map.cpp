/*
 * Derives page titles from paths, keeps the place of each page under its title, and pulls link
 * targets out of text in a form that lookup can take.
 */
#include "libs/agent/page_map.h"

#include "platform/unicode/white_space.h"

namespace nimbrel::agent {

// The ending is matched by case: "Wiki/Plan.md/" gives "Plan", but "Plan.MD" stays whole.
std::optional<std::string> page_title(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return std::nullopt;
  const std::size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.size() >= 3 && last.substr(last.size() - 3) == ".md") last.remove_suffix(3);
  return std::string(last);
}

void PageMap::add_page(const codec::Ulid& vault, std::string_view path) {
  auto title = page_title(path);
  if (!title) return;
  pages_.insert_or_assign(std::move(*title), PagePlace{vault, std::string(path)});
}

// The match is exact, case included; null means no such page was added.
const PagePlace* PageMap::lookup(std::string_view title) const {
  const auto it = pages_.find(title);
  return it == pages_.end() ? nullptr : &it->second;
}

std::vector<std::string> wiki_link_targets(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = text.find("[[", at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find("]]", open + 2);
    // An opening without a close ends the scan, keeping the targets found so far.
    if (close == std::string_view::npos) break;
    std::string_view inner = text.substr(open + 2, close - open - 2);
    // "Plan#Goals|the plan" is cut to "Plan"; without either mark the whole text stays.
    inner = inner.substr(0, inner.find_first_of("|#"));
    inner = unicode::trim(inner);
    if (!inner.empty()) out.emplace_back(inner);
    at = close + 2;
  }
  return out;
}

}  // namespace nimbrel::agent
