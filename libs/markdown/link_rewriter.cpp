/*
 * Finds the links of a page that moved files affect and splices new targets into the lines that
 * hold them. Construction indexes the file list twice, as it was and as it is after the moves: a
 * link is looked up in the first index to learn which file it meant, and a wiki link's wording is
 * tested against the second. A rewrite first rules out pages that cannot change, then gathers
 * byte-range edits line by line, front matter before body. The offsets in an edit refer to the
 * line as it was before any edit, so one line's edits are applied together.
 */
#include "libs/markdown/link_rewriter.h"

#include <algorithm>

#include "libs/markdown/lines.h"
#include "libs/markdown/page_index.h"
#include "libs/markdown/scan.h"
#include "platform/unicode/lower_case.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::markdown {
namespace {

namespace uc = nimbrel::unicode;

// The bytes [start, end) of `text` once white space is trimmed from both ends.
std::pair<std::size_t, std::size_t> trimmed_range(std::string_view text, std::size_t start, std::size_t end) {
  const std::string_view part = text.substr(start, end - start);
  const std::string_view trimmed = uc::trim(part);
  // The offset comes from the distance between the two data pointers, so this relies on trim
  // returning a view into `part`.
  const std::size_t offset = start + static_cast<std::size_t>(trimmed.data() - part.data());
  return {offset, offset + trimmed.size()};
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The runs of ASCII letters and digits of a name, lower-cased.
std::vector<std::string> ascii_runs(std::string_view name) {
  std::vector<std::string> runs;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t end = i;
    while (end < name.size() && is_ascii_alnum(name[end])) ++end;
    if (end > i) {
      std::string run(name.substr(i, end - i));
      for (char& c : run) c = ascii_lower(c);
      runs.push_back(std::move(run));
    }
    // Where no run starts, end == i, and without the step of one byte the loop would not end. "Q&A
    // 3" gives "q", "a" and "3".
    i = end == i ? i + 1 : end;
  }
  return runs;
}

// Only `text` is folded, so `lower` must already be in lower case, as the runs are.
bool contains_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  const auto found = std::search(text.begin(), text.end(), lower.begin(), lower.end(),
                                 [](char a, char b) { return ascii_lower(a) == b; });
  return found != text.end();
}

// Beyond this many moves a page is read whole without looking for the names first.
constexpr std::size_t most_moves_looked_for = 64;

}  // namespace

LinkRewriter::LinkRewriter(std::string vault_name, const std::vector<std::string>& files,
                           const std::vector<Move>& moves)
    : vault_name_(std::move(vault_name)) {
  // Filled before the indexes, since moved() reads it to build after_. When two moves share a
  // `from`, the later one wins.
  for (const Move& move : moves) moves_.insert_or_assign(move.from, move.to);
  for (const std::string& file : files) before_.add(file);
  for (const std::string& file : files) after_.add(moved(file));
  // A link can change only where it names a moved file, or a file whose name the moves made
  // ambiguous (the moved file's new name): its text holds a piece of one of those names.
  if (moves_.size() <= most_moves_looked_for) {
    std::vector<std::vector<std::string>> names;
    for (const auto& [from, to] : moves_) {
      for (std::string_view name : {path_stem(from), path_stem(to)}) {
        names.push_back(ascii_runs(name));
        // A name without an ASCII letter or digit gives nothing to search for, so name_pieces_
        // stays unset and may_change lets every page through.
        if (names.back().empty()) return;
      }
    }
    name_pieces_ = std::move(names);
  }
}

// May say yes to a page that then stays the same, but a wrong no would leave a stale link. A page
// that itself moved passes whatever it holds, since its relative links can change without naming a
// moved file.
bool LinkRewriter::may_change(std::string_view text, std::string_view page_path) const {
  if (!name_pieces_ || moves_.contains(page_path)) return true;
  // Letters and digits reach a link's target as written, or through a percent escape, a
  // character reference, or a sign that lower-cases or normalises to one (Kelvin, dotted I).
  for (std::string_view escape : {"%", "&", "\xE2\x84\xAA", "\xC4\xB0"}) {
    if (text.find(escape) != std::string_view::npos) return true;
  }
  return std::any_of(name_pieces_->begin(), name_pieces_->end(), [&](const std::vector<std::string>& runs) {
    // All runs of one name must occur, in any order and place: for "Road Map", a text with "map"
    // here and "road" there passes.
    return std::all_of(runs.begin(), runs.end(), [&](const std::string& run) { return contains_ignoring_ascii_case(text, run); });
  });
}

// Returns the argument itself when the file did not move, so the caller must keep that string
// alive as long as the result.
const std::string& LinkRewriter::moved(const std::string& path) const {
  const auto it = moves_.find(path);
  return it == moves_.end() ? path : it->second;
}

// None when the link as written still finds the file. Otherwise a link without "/" is tried as the
// bare new name and gets the full path if that name does not lead to the file: "Plan" becomes
// "Roadmap" after a move to b/Roadmap.md, or "b/Roadmap" when the short name finds another file.
std::optional<std::string> LinkRewriter::wiki_replacement(std::string_view written,
                                                          const std::string& old_path) const {
  const std::string& now = moved(old_path);
  if (after_.resolve(written) == now) return std::nullopt;
  const bool keep_md = written.ends_with(".md") && now.ends_with(".md");
  if (written.find('/') == std::string_view::npos) {
    std::string candidate(path_stem(now));
    if (keep_md) candidate += ".md";
    // The short title form survives when it still names the file after the move.
    if (after_.resolve(candidate) == now) return candidate;
  }
  return std::string(keep_md ? std::string_view(now) : without_md(now));
}

void LinkRewriter::wiki_edits(std::string_view line, const PageIndex* own_vault, std::vector<LinkEdit>& edits) const {
  std::size_t from = 0;
  for (;;) {
    const std::size_t open = wiki_link_open(line, from);
    if (open == std::string_view::npos) return;
    const std::size_t close = line.find("]]", open + 2);
    if (close == std::string_view::npos) return;
    std::size_t inner = open + 2;
    // The last "[[" before the close starts the link: in "[[a [[b]]" close is 7 and inner goes
    // from 2 to 6, so the page is "b".
    if (const std::size_t nested = line.substr(inner, close - inner).rfind("[["); nested != std::string_view::npos) {
      inner += nested + 2;
    }
    from = close + 2;

    std::size_t target_end = close;
    if (const std::size_t pipe = line.substr(inner, close - inner).find('|'); pipe != std::string_view::npos) {
      target_end = inner + pipe;
      // In a table the pipe may be written "\|"; that backslash belongs to the pipe, not to the
      // page name.
      if (target_end > inner && line[target_end - 1] == '\\') --target_end;
    }
    std::size_t page_end = target_end;
    if (const std::size_t hash = line.substr(inner, target_end - inner).find('#'); hash != std::string_view::npos) {
      page_end = inner + hash;
    }
    const auto [start, end] = trimmed_range(line, inner, page_end);
    // Nothing is left for a link such as "[[#Heading]]", which names no page. A heading or label
    // after a page name lies outside [start, end) and so stays as written.
    if (start == end) continue;
    const std::string_view page = line.substr(start, end - start);

    if (own_vault == nullptr) {
      // The whole text is tried as a page before its first folder is read as a vault name, so a
      // real folder of that name wins.
      if (auto old_path = before_.resolve(page)) {
        if (auto replacement = wiki_replacement(page, *old_path)) edits.push_back({start, end, std::move(*replacement)});
        continue;
      }
    } else if (own_vault->resolve(page)) {
      continue;  // a page of the linking page's own vault, whatever its first folder is named
    }
    const std::size_t slash = page.find('/');
    if (slash == std::string_view::npos || vault_name_.empty()) continue;
    const std::string_view prefix = page.substr(0, slash);
    if (uc::to_lower(uc::trim(prefix)) != uc::to_lower(vault_name_)) continue;
    const std::string_view rest = page.substr(slash + 1);
    const auto old_path = before_.resolve(rest);
    if (!old_path) continue;
    if (auto replacement = wiki_replacement(uc::trim(rest), *old_path)) {
      // The prefix was compared without regard to case but goes back as it was typed.
      edits.push_back({start, end, std::string(prefix) + "/" + *replacement});
    }
  }
}

std::optional<std::string> LinkRewriter::rewrite(std::string_view text, std::string_view page_path,
                                                 const PageIndex* own_vault) const {
  if (!may_change(text, page_path)) return std::nullopt;
  std::vector<SourceLine> lines = split_lines(text);
  // Sized once and not grown afterwards: lines[i].text becomes a view into one of these strings,
  // which a reallocation could leave dangling.
  std::vector<std::string> rewritten(lines.size());
  bool changed = false;
  auto apply = [&](std::size_t i, std::vector<LinkEdit> edits) {
    if (edits.empty()) return;
    rewritten[i] = apply_line_edits(lines[i].text, std::move(edits));
    lines[i].text = rewritten[i];
    changed = true;
  };

  std::size_t first_body = 0;
  if (const auto close = front_matter_close(lines)) {
    // A front matter value may hold a wiki link; Markdown links are not looked for there.
    for (std::size_t i = 1; i < *close; ++i) {
      std::vector<LinkEdit> edits;
      wiki_edits(lines[i].text, own_vault, edits);
      apply(i, std::move(edits));
    }
    first_body = *close + 1;
  }

  std::vector<std::string_view> body;
  for (std::size_t i = first_body; i < lines.size(); ++i) body.push_back(lines[i].text);
  const ReadableBody readable = read_body(body);
  auto destination = readable.destinations.begin();
  for (std::size_t k = 0; k < body.size(); ++k) {
    if (!readable.readable(k)) continue;
    std::vector<LinkEdit> edits;
    // Offsets found in the masked text are applied to the real line, so masking must keep every
    // byte's position.
    wiki_edits(readable.masked[k] ? std::string_view(*readable.masked[k]) : body[k], own_vault, edits);
    // One cursor passes over all destinations, so they must come in line order. It advances for a
    // page of another vault too, although no edit is made there.
    for (; destination != readable.destinations.end() && destination->line == k; ++destination) {
      if (own_vault == nullptr) markdown_edit(body[k], *destination, page_path, edits);
    }
    apply(first_body + k, std::move(edits));
  }
  if (!changed) return std::nullopt;
  return join_lines(lines);
}

std::string apply_line_edits(std::string_view line, std::vector<LinkEdit> edits) {
  std::stable_sort(edits.begin(), edits.end(), [](const LinkEdit& a, const LinkEdit& b) { return a.start < b.start; });
  std::string out;
  std::size_t cursor = 0;
  for (const LinkEdit& edit : edits) {
    // Without this the unsigned edit.start - cursor would wrap, and the rest of the line would be
    // copied in before the replacement.
    if (edit.start < cursor) continue;
    out.append(line.substr(cursor, edit.start - cursor));
    out.append(edit.replacement);
    cursor = edit.end;
  }
  out.append(line.substr(cursor));
  return out;
}

}  // namespace nimbrel::markdown
