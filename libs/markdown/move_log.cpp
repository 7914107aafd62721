/*
 * Chooses the log page for a move and words the list of moved items. Candidates come from the
 * folders of the item's old path, nearest first, and the first one that may_write accepts is
 * taken. An empty choice becomes a refusal saying that nothing was moved, which is true only if
 * the page is chosen before the move.
 */
#include "libs/markdown/move_log.h"

#include <algorithm>

#include "libs/contracts/vault_path.h"

namespace nimbrel::markdown {
namespace {

constexpr std::string_view refused_text =
    "refused: a job's move is logged in Wiki/log.md and this job may not write it; nothing was moved";
constexpr std::size_t summarized = 20;

std::string join(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

void log_page_path(const std::vector<std::string_view>& folders, std::size_t k, std::vector<std::string>& candidates) {
  if (k == 0) {
    candidates.emplace_back("Wiki/log.md");
  } else {
    candidates.push_back(join(folders, k) + "/Wiki/log.md");
  }
}

std::optional<std::string> move_log_page(const MayWrite& may_write, const codec::Ulid& vault, std::string_view from) {
  std::vector<std::string_view> folders;
  for (std::size_t start = 0;;) {
    const std::size_t slash = from.find('/', start);
    if (slash == std::string_view::npos) break;  // the last component is the item itself
    folders.push_back(from.substr(start, slash - start));
    start = slash + 1;
  }
  std::vector<std::string> candidates;
  // An item under a "Wiki" folder has a single candidate, the log of the outermost such folder:
  // "a/Wiki/b/x.md" gives "a/Wiki/log.md".
  if (const auto wiki = std::find(folders.begin(), folders.end(), "Wiki"); wiki != folders.end()) {
    candidates.push_back(join(folders, static_cast<std::size_t>(wiki - folders.begin()) + 1) + "/log.md");
  } else {
    // "a/b/x.md" gives "a/b/Wiki/log.md", "a/Wiki/log.md", then "Wiki/log.md". The root is added
    // separately, as k >= 0 is always true for an unsigned k.
    for (std::size_t k = folders.size(); k >= 1; --k) log_page_path(folders, k, candidates);
    log_page_path(folders, 0, candidates);
  }
  for (const std::string& candidate : candidates) {
    auto checked = contracts::normalize_path(candidate);
    if (checked && may_write(vault, *checked)) return std::move(*checked);
  }
  return std::nullopt;
}

Result<std::string, std::string> move_refused_error(std::optional<std::string> log_page) {
  if (log_page) return std::move(*log_page);
  return fail(std::string(refused_text));
}

std::string summarize_paths(const std::vector<PagePlace>& items) {
  std::vector<std::string_view> paths;
  // Takes the first 20 in the given order and sorts only those; 23 items end in " and 3 more".
  for (std::size_t i = 0; i < items.size() && i < summarized; ++i) paths.push_back(items[i].path);
  std::sort(paths.begin(), paths.end());
  std::string out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ", ";
    out.append(paths[i]);
  }
  if (items.size() > summarized) out += " and " + std::to_string(items.size() - summarized) + " more";
  return out;
}

}  // namespace nimbrel::markdown
