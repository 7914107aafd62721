/*
 * Answers searches, page reads and folder listings from the vaults in a run's scope. Each tool
 * settles its vault or vaults first, fetches through the context, and returns either page text or
 * a view struct turned into JSON by tool_answer. Search and read_page test may_read themselves,
 * search after fetching and read_page before it. Reading a page chains the two text helpers:
 * page_section cuts out the wanted section, then cap_characters limits its length.
 */
#include "libs/agent/tools/page_tools.h"

#include "libs/agent/tools/tool.h"
#include "libs/agent/tools/tool_args.h"
#include "libs/agent/tools/tool_set.h"
#include "libs/markdown/lines.h"
#include "libs/markdown/parsed_page.h"
#include "platform/codec/rfc3339.h"
#include "platform/unicode/lower_case.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::agent {

// Brings a heading to a comparable form, and must be applied to both sides of a comparison. "  ##
// Open   Tasks " becomes "open tasks": the outer trim exposes the hashes, and rejoining the words
// collapses inner white space. Text made only of hashes gives an empty string.
std::string parse_heading_line(std::string_view text) {
  text = unicode::trim(text);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  std::string joined;
  for (const std::string_view word : unicode::split_white_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return unicode::to_lower(joined);
}

// Returns the section with its heading line, copied from the page unchanged. The wanted text may
// be a bare heading, one with hashes, or a link such as [[Plan#Next Steps]].
Result<std::string, ToolError> page_section(std::string_view page, std::string_view path, std::string_view wanted) {
  // Kept apart from w so that the error can quote the request with its brackets.
  const std::string_view trimmed = unicode::trim(wanted);
  std::string_view w = trimmed;
  while (w.starts_with("[[")) w.remove_prefix(2);
  while (w.ends_with("]]")) w.remove_suffix(2);
  // [[Plan#Next Steps]] gives two candidates, "plan#next steps" and then "next steps". The whole
  // text goes first so that a heading which itself contains a hash can match. For "## Next"
  // nothing stands before the hash, so there is no second candidate.
  std::vector<std::string> candidates{parse_heading_line(w)};
  if (const std::size_t hash = w.find('#'); hash != std::string_view::npos && !unicode::trim(w.substr(0, hash)).empty()) {
    candidates.push_back(parse_heading_line(w.substr(hash + 1)));
  }
  const markdown::ParsedPage parsed = markdown::parse_markdown(page);
  const markdown::Heading* found = nullptr;
  std::size_t found_index = 0;
  // Candidates form the outer loop, so a match on the whole text beats an earlier heading that
  // matches only the part after the hash. Among equal headings the first in the page wins.
  for (const std::string& candidate : candidates) {
    for (std::size_t i = 0; i < parsed.headings.size() && !found; ++i) {
      if (parse_heading_line(parsed.headings[i].text) == candidate) {
        // Points into parsed.headings, so parsed must stay alive and unmodified until the section
        // is cut.
        found = &parsed.headings[i];
        found_index = i;
      }
    }
    if (found) break;
  }
  // The error lists the headings the page does have, as in "Goals | Next Steps", so the caller can
  // choose one without reading the page.
  if (!found) {
    std::string detail = "no heading \"" + std::string(trimmed) + "\" in " + std::string(path);
    if (parsed.headings.empty()) {
      detail += "; the page has no headings";
    } else {
      detail += "; its headings are: ";
      for (std::size_t i = 0; i < parsed.headings.size(); ++i) {
        if (i) detail += " | ";
        detail += parsed.headings[i].text;
      }
    }
    return fail(not_found(std::move(detail)));
  }
  const std::size_t start = found->line;
  std::size_t end = SIZE_MAX;  // the first line after the section
  for (std::size_t i = found_index + 1; i < parsed.headings.size(); ++i) {
    if (parsed.headings[i].level <= found->level) {
      end = parsed.headings[i].line;
      break;
    }
  }
  const auto lines = markdown::split_lines(page);
  std::string section;
  // Heading lines count from 1, hence n - 1 as the index. The test against lines.size() is what
  // stops the loop when end is SIZE_MAX.
  for (std::size_t n = start; n < end && n <= lines.size(); ++n) {
    section += lines[n - 1].text;
    // Each line's own ending is put back, so the section matches the page byte for byte.
    section += lines[n - 1].ending;
  }
  return section;
}

// Counts UTF-8 characters, not bytes. The marker is added on top of the limit, and a text of
// exactly max_chars comes back unchanged because the cut waits for one character more.
std::string cap_characters(std::string text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so skipping them means the cut never splits
    // one. "héllo" with a limit of 2 is cut at byte 3, before the first l, and keeps "hé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) {
      text.resize(i);
      text += "\n[truncated]";
      return text;
    }
    ++chars;
  }
  return text;
}

namespace {

// query is optional here so that run_with can see its absence and answer with its own message.
struct SearchArgs {
  std::optional<std::string> query{};
  GivenText vault{};
  std::optional<std::uint64_t> limit{};
  bool frontmatter = false;
};
constexpr auto json_record(json::tag_t<SearchArgs>) {
  return json::record("SearchArgs", json::optional("query", &SearchArgs::query).listed_required(),
                      json::defaulted("vault", &SearchArgs::vault, given_text)
                          .describe("Vault id; optional when one vault is in scope"),
                      json::optional("limit", &SearchArgs::limit).range(1, 50),
                      json::defaulted("frontmatter", &SearchArgs::frontmatter)
                          .describe("Include each page's type, area, tags and updated date"))
      .absent_when_refused();
}

// A hit's frontmatter as the model sees it: only what the page has.
struct FrontmatterView {
  std::optional<std::string> type{};
  std::optional<std::string> area{};
  std::optional<std::vector<std::string>> tags{};
  std::optional<std::string> updated{};
};
constexpr auto json_record(json::tag_t<FrontmatterView>) {
  return json::record("FrontmatterView", json::optional("type", &FrontmatterView::type),
                      json::optional("area", &FrontmatterView::area), json::optional("tags", &FrontmatterView::tags),
                      json::optional("updated", &FrontmatterView::updated));
}
struct HitView {
  std::string path{};
  std::string snippet{};
  std::optional<std::string> heading{};  // null when the hit is above the first heading
  std::optional<std::string> vault{};    // when several vaults are in scope
  std::optional<FrontmatterView> frontmatter{};
};
constexpr auto json_record(json::tag_t<HitView>) {
  return json::record("HitView", json::required("path", &HitView::path), json::required("snippet", &HitView::snippet),
                      json::optional("heading", &HitView::heading).null_if_absent(),
                      json::optional("vault", &HitView::vault), json::optional("frontmatter", &HitView::frontmatter));
}
// Keeps the answer an object; a search without results is an answer with no hits, not an error.
struct HitsView {
  std::vector<HitView> hits{};
};
constexpr auto json_record(json::tag_t<HitsView>) {
  return json::record("HitsView", json::required("hits", &HitsView::hits));
}

class SearchTool final : public ArgumentTool<SearchArgs> {
 public:
  using ArgumentTool::ArgumentTool;
  std::string_view name() const override { return "search"; }
  std::string_view description() const override {
    return "Searches the pages this run may read (plain words; \"a phrase\" and word* work). Returns hits with vault, "
           "path, heading and a short snippet; pass `frontmatter: true` for each page's type, area, tags and updated "
           "date. For tasks and todos use `tasks` instead.";
  }

  ToolTask run_with(SearchArgs args, const ScopeSpec&) const override {
    ToolContext& ctx = context();
    // Only a missing query is refused here; an empty string goes on to the search.
    if (!args.query) co_return fail(invalid_argument("query is required"));
    // Defaults to 10 and repeats the 1 to 50 range of the record, which also bounds the enlarged
    // query below to 200.
    const std::uint64_t limit = std::clamp<std::uint64_t>(args.limit.value_or(10), 1, 50);
    auto vaults = chosen_vaults(ctx.scope, args.vault);
    if (!vaults) co_return fail(std::move(vaults.error()));
    std::vector<search::SearchHit> hits;
    // With no vault chosen or no search service the hits stay empty and the tool still answers
    // normally.
    if (!vaults->empty() && ctx.search) {
      // Asks for four times the limit because unreadable hits are dropped afterwards. A limit of
      // 10 fetches up to 40, so 30 can be lost before the answer runs short.
      search::SearchQuery q{*args.query, 4 * limit, search::SearchKind::any, search::SearchMode::keyword};
      auto found = co_await ctx.search->search(*vaults, std::move(q));
      if (!found) co_return fail(failed(found.error().message()));
      hits = std::move(*found);
    }
    // Depends on the vaults the run may read, not on those chosen for this call, so ids still
    // appear when the caller named one vault out of two.
    const bool several = unique_vault_ids(ctx.scope.read).size() > 1;
    HitsView out;
    for (auto& hit : hits) {
      if (out.hits.size() >= limit) break;
      if (!may_read(ctx.scope, hit.vault, hit.path)) continue;
      // Snippet and heading are moved out of the hit, so neither may be read from it after this;
      // its vault and frontmatter are still intact for the lines below.
      HitView item{hit.path, std::move(hit.snippet), std::move(hit.heading), std::nullopt, std::nullopt};
      if (several) item.vault = hit.vault.to_string();
      if (args.frontmatter) {
        const auto& fm = hit.frontmatter;
        // An empty tag list becomes an absent one, in keeping with showing only what the page has.
        item.frontmatter = FrontmatterView{fm.type, fm.area, fm.tags.empty() ? std::nullopt : std::optional(fm.tags),
                                           fm.updated};
      }
      out.hits.push_back(std::move(item));
    }
    co_return tool_answer(out);
  }
};

struct ReadPageArgs {
  std::optional<std::string> path{};
  std::optional<std::string> heading{};
  std::optional<std::string> vault{};
};
constexpr auto json_record(json::tag_t<ReadPageArgs>) {
  return json::record("ReadPageArgs", json::optional("path", &ReadPageArgs::path).listed_required(),
                      json::optional("heading", &ReadPageArgs::heading).describe("Return only this section"),
                      json::optional("vault", &ReadPageArgs::vault))
      .absent_when_refused();
}

class ReadPageTool final : public ArgumentTool<ReadPageArgs> {
 public:
  using ArgumentTool::ArgumentTool;
  std::string_view name() const override { return "read_page"; }
  std::string_view description() const override {
    return "Reads a page or file by vault-relative path. With `heading` (as a search hit gives it) returns only that "
           "section: the heading through the next heading of the same or higher level. Read sections, not whole long "
           "pages.";
  }

  ToolTask run_with(ReadPageArgs args, const ScopeSpec&) const override {
    ToolContext& ctx = context();
    auto vault = resolve_vault(ctx.scope, args.vault);
    if (!vault) co_return fail(std::move(vault.error()));
    auto path = checked_path(args.path, "path");
    if (!path) co_return fail(std::move(path.error()));
    // A path outside the read scope is answered as not found, so the reply does not tell the run
    // whether the page exists. It must come before the read.
    if (!may_read(ctx.scope, *vault, *path)) co_return fail(not_found(vault->to_string() + ":" + *path));
    auto read = co_await read_page_bytes(ctx, *vault, *path);
    if (!read) co_return fail(std::move(read.error()));
    // Only the bytes are moved out; read->entry is needed again for the note at the end.
    std::string out = shown_as_text(std::move(read->bytes));
    // A blank heading counts as none and returns the whole page.
    if (args.heading && !unicode::trim(*args.heading).empty()) {
      auto section = page_section(out, *path, *args.heading);
      if (!section) co_return fail(std::move(section.error()));
      out = std::move(*section);
    }
    // The cap follows the section cut, so a section far down a long page is still found and
    // returned.
    out = cap_characters(std::move(out), max_read_characters);
    // Reached only after a successful read, so an unknown heading leaves no note of the page.
    note_read_page(ctx, *vault, *path, read->entry.rev);
    co_return out;
  }
};

struct ListDirArgs {
  // GivenText tells an omitted path from one that was passed; only the latter goes through
  // checked_path.
  GivenText path{};
  bool recursive = false;
  std::optional<std::string> vault{};
};
constexpr auto json_record(json::tag_t<ListDirArgs>) {
  return json::record("ListDirArgs", json::defaulted("path", &ListDirArgs::path, given_text).describe("Folder; empty for the vault root"),
                      json::defaulted("recursive", &ListDirArgs::recursive),
                      json::optional("vault", &ListDirArgs::vault))
      .absent_when_refused();
}

struct DirEntryView {
  std::string path{};
  bool is_dir = false;
  std::uint64_t size = 0;
  std::string mod_time{};
};
// The JSON names isDir and modTime differ from the members, so renaming a member does not change
// what the model sees.
constexpr auto json_record(json::tag_t<DirEntryView>) {
  return json::record("DirEntryView", json::required("path", &DirEntryView::path),
                      json::required("isDir", &DirEntryView::is_dir), json::required("size", &DirEntryView::size),
                      json::required("modTime", &DirEntryView::mod_time));
}
struct DirListView {
  std::vector<DirEntryView> entries{};
};
constexpr auto json_record(json::tag_t<DirListView>) {
  return json::record("DirListView", json::required("entries", &DirListView::entries));
}

class ListDirTool final : public ArgumentTool<ListDirArgs> {
 public:
  using ArgumentTool::ArgumentTool;
  std::string_view name() const override { return "list_dir"; }
  std::string_view description() const override {
    return "Lists the files and folders under a vault-relative folder that this run may read.";
  }

  ToolTask run_with(ListDirArgs args, const ScopeSpec&) const override {
    ToolContext& ctx = context();
    auto vault = resolve_vault(ctx.scope, args.vault);
    if (!vault) co_return fail(std::move(vault.error()));
    // Stays empty when no path is given, which stands for the vault root.
    std::string folder;
    if (args.path.given) {
      auto path = checked_path(args.path.text, "path");
      if (!path) co_return fail(std::move(path.error()));
      folder = std::move(*path);
    }
    auto entries = co_await list_readable(ctx, *vault, folder, args.recursive);
    if (!entries) co_return fail(std::move(entries.error()));
    // For a named folder, an empty listing is reported as not found, whether the folder is missing
    // or holds nothing the run may read. An empty root is a valid answer with no entries.
    if (entries->empty() && !folder.empty()) co_return fail(not_found(folder));
    DirListView out;
    for (const auto& e : *entries) out.entries.push_back({e.path, e.is_dir, e.size, codec::format_rfc3339(e.mod_time)});
    co_return tool_answer(out);
  }
};

}  // namespace

SharedTool make_search_tool(SharedToolContext context) { return std::make_shared<SearchTool>(std::move(context)); }
SharedTool make_read_page_tool(SharedToolContext context) { return std::make_shared<ReadPageTool>(std::move(context)); }
SharedTool make_list_dir_tool(SharedToolContext context) { return std::make_shared<ListDirTool>(std::move(context)); }

}  // namespace nimbrel::agent
