#pragma once
// A vault's file list as wiki links see it: full paths, and paths by file stem.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "libs/markdown/string_hash.h"

namespace nimbrel::markdown {

class PageIndex {
 public:
  // Hidden files and files in hidden folders never take part; each path counts once.
  void add(std::string_view path);

  bool contains(std::string_view path) const { return paths_.find(path) != paths_.end(); }

  // The file a wiki target names: the exact page or path, else a page by stem (exact
  // case first, then lower-cased), else for a target with "/" the one path ending in it.
  // Several candidates that no "Wiki" folder tells apart give none.
  std::optional<std::string> resolve(std::string_view target) const;

 private:
  using PathLists = std::unordered_map<std::string, std::vector<std::string>, StringHash, std::equal_to<>>;

  std::unordered_set<std::string, StringHash, std::equal_to<>> paths_;
  PathLists by_stem_;
  PathLists by_lower_;
};

// The one page of the list in a "Wiki" folder when the list has several.
std::optional<std::string> choose_wiki_page(const std::vector<std::string>& paths);

// The file name with one trailing ".md" removed.
std::string_view path_stem(std::string_view path);
// `text` without a final ".md".
std::string_view without_md(std::string_view text);

}  // namespace nimbrel::markdown
