/*
 * Resolves wiki link targets against a vault's file list. Each path is stored whole and under its
 * stem, as written and lower-cased; a lookup goes from the strictest match to looser ones and
 * gives nothing rather than guess between candidates. Add the whole list before resolving, since a
 * later path can make a unique name ambiguous.
 */
#include "libs/markdown/page_index.h"

#include <algorithm>

#include "libs/markdown/moves.h"
#include "platform/unicode/lower_case.h"
#include "platform/unicode/nfc.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::markdown {
std::string_view without_md(std::string_view text) {
  if (text.ends_with(".md")) text.remove_suffix(3);
  return text;
}

std::string_view path_stem(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return without_md(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> choose_wiki_page(const std::vector<std::string>& paths) {
  // A lone path is returned wherever it lies; the folder only breaks ties.
  if (paths.size() == 1) return paths.front();
  const std::string* found = nullptr;
  for (const std::string& path : paths) {
    if (!path.starts_with("Wiki/") && path.find("/Wiki/") == std::string::npos) continue;
    if (found != nullptr) return std::nullopt;
    found = &path;
  }
  if (found == nullptr) return std::nullopt;
  return *found;
}

void PageIndex::add(std::string_view path) {
  if (has_hidden_component(path)) return;
  // A repeated path must stop here: listed twice under its stem, it would compete with itself.
  if (!paths_.emplace(path).second) return;
  const std::string_view stem = path_stem(path);
  by_stem_[std::string(stem)].emplace_back(path);
  by_lower_[unicode::to_lower(stem)].emplace_back(path);
}

std::optional<std::string> PageIndex::resolve(std::string_view target) const {
  const std::string_view trimmed = unicode::trim(target);
  if (trimmed.empty()) return std::nullopt;
  // Paths are stored in NFC; a name may be written decomposed.
  if (!unicode::is_nfc(trimmed)) return resolve(unicode::to_nfc(trimmed));
  const std::string_view stem = without_md(trimmed);
  const std::string page = std::string(stem) + ".md";
  // "Note" and "Note.md" both look for "Note.md" first; the target as written comes second, which
  // lets "a.png" find an attachment.
  if (contains(page)) return page;
  if (contains(trimmed)) return std::string(trimmed);

  if (trimmed.find('/') == std::string_view::npos) {
    // An exact-case stem settles the answer even when ambiguous; the lower-cased list is not tried
    // then.
    if (auto it = by_stem_.find(stem); it != by_stem_.end()) return choose_wiki_page(it->second);
    if (auto it = by_lower_.find(unicode::to_lower(stem)); it != by_lower_.end()) return choose_wiki_page(it->second);
    return std::nullopt;
  }

  // The leading slash ties the match to whole components: "b/Note" finds "a/b/Note.md" but not
  // "ab/Note.md".
  const std::string page_suffix = "/" + page;
  const std::string target_suffix = "/" + std::string(trimmed);
  std::vector<std::string_view> candidates;
  for (const std::string& path : paths_) {
    if (path.ends_with(page_suffix) || path.ends_with(target_suffix)) candidates.push_back(path);
  }
  // Each path is in the set once, so there are no duplicates to remove.
  if (candidates.size() != 1) return std::nullopt;
  return std::string(candidates.front());
}

}  // namespace nimbrel::markdown
