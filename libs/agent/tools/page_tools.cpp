#include "libs/agent/tools/page_tools.h"

#include "libs/agent/tools/tool.h"
#include "libs/agent/tools/tool_set.h"
#include "libs/markdown/lines.h"
#include "libs/markdown/parsed_page.h"
#include "platform/codec/rfc3339.h"
#include "platform/unicode/lower_case.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::agent {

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

Result<std::string, ToolError> page_section(std::string_view page, std::string_view path, std::string_view wanted) {
  const std::string_view trimmed = unicode::trim(wanted);
  std::string_view w = trimmed;
  while (w.starts_with("[[")) w.remove_prefix(2);
  while (w.ends_with("]]")) w.remove_suffix(2);
  std::vector<std::string> candidates{parse_heading_line(w)};
  if (const std::size_t hash = w.find('#'); hash != std::string_view::npos && !unicode::trim(w.substr(0, hash)).empty()) {
    candidates.push_back(parse_heading_line(w.substr(hash + 1)));
  }
  const markdown::ParsedPage parsed = markdown::parse_markdown(page);
  const markdown::Heading* found = nullptr;
  std::size_t found_index = 0;
  for (const std::string& candidate : candidates) {
    for (std::size_t i = 0; i < parsed.headings.size() && !found; ++i) {
      if (parse_heading_line(parsed.headings[i].text) == candidate) {
        found = &parsed.headings[i];
        found_index = i;
      }
    }
    if (found) break;
  }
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
  for (std::size_t n = start; n < end && n <= lines.size(); ++n) {
    section += lines[n - 1].text;
    section += lines[n - 1].ending;
  }
  return section;
}

std::string cap_characters(std::string text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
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

class SearchTool final : public Tool {
 public:
  using Tool::Tool;
  std::string_view name() const override { return "search"; }
  std::string_view description() const override {
    return "Searches the pages this run may read (plain words; \"a phrase\" and word* work). Returns hits with vault, "
           "path, heading and a short snippet; pass `frontmatter: true` for each page's type, area, tags and updated "
           "date. For tasks and todos use `tasks` instead.";
  }
  nlohmann::json schema() const override {
    return object_schema(
        {{"query", {{"type", "string"}}},
         {"vault", {{"type", "string"}, {"description", "Vault id; optional when one vault is in scope"}}},
         {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 50}}},
         {"frontmatter", {{"type", "boolean"}, {"description", "Include each page's type, area, tags and updated date"}}}},
        {"query"});
  }

  ToolTask run(nlohmann::json args, const ScopeSpec&) const override {
    ToolContext& ctx = context();
    const std::string* query = string_argument(args, "query");
    if (!query) co_return fail(invalid_argument("query is required"));
    std::uint64_t limit = 10;
    if (args.is_object() && args.contains("limit") && args["limit"].is_number_integer() && args["limit"].get<std::int64_t>() >= 0) {
      limit = std::clamp<std::uint64_t>(args["limit"].get<std::uint64_t>(), 1, 50);
    }
    const auto in_scope = unique_vault_ids(ctx.scope.read);
    std::vector<codec::Ulid> vaults = in_scope;
    if (args.is_object() && args.contains("vault")) {
      auto vault = resolve_tool_vault(ctx.scope, args);
      if (!vault) co_return fail(std::move(vault.error()));
      if (std::find(in_scope.begin(), in_scope.end(), *vault) == in_scope.end()) {
        co_return fail(not_found("vault " + vault->to_string()));
      }
      vaults = {*vault};
    }
    std::vector<search::SearchHit> hits;
    if (!vaults.empty() && ctx.search) {
      search::SearchQuery q{*query, 4 * limit, search::SearchKind::any, search::SearchMode::keyword};
      auto found = co_await ctx.search->search(vaults, std::move(q));
      if (!found) co_return fail(failed(found.error().message()));
      hits = std::move(*found);
    }
    const bool several = in_scope.size() > 1;
    const bool with_front = args.is_object() && args.value("frontmatter", nlohmann::json()) == nlohmann::json(true);
    nlohmann::json out = nlohmann::json::array();
    for (const auto& hit : hits) {
      if (out.size() >= limit) break;
      if (!may_read(ctx.scope, hit.vault, hit.path)) continue;
      nlohmann::json item{{"path", hit.path}, {"snippet", hit.snippet}};
      item["heading"] = hit.heading ? nlohmann::json(*hit.heading) : nlohmann::json(nullptr);
      if (several) item["vault"] = hit.vault.to_string();
      if (with_front) {
        nlohmann::json fm = nlohmann::json::object();
        if (hit.frontmatter.type) fm["type"] = *hit.frontmatter.type;
        if (hit.frontmatter.area) fm["area"] = *hit.frontmatter.area;
        if (!hit.frontmatter.tags.empty()) fm["tags"] = hit.frontmatter.tags;
        if (hit.frontmatter.updated) fm["updated"] = *hit.frontmatter.updated;
        item["frontmatter"] = std::move(fm);
      }
      out.push_back(std::move(item));
    }
    co_return nlohmann::json{{"hits", std::move(out)}}.dump();
  }
};

class ReadPageTool final : public Tool {
 public:
  using Tool::Tool;
  std::string_view name() const override { return "read_page"; }
  std::string_view description() const override {
    return "Reads a page or file by vault-relative path. With `heading` (as a search hit gives it) returns only that "
           "section: the heading through the next heading of the same or higher level. Read sections, not whole long "
           "pages.";
  }
  nlohmann::json schema() const override {
    return object_schema({{"path", {{"type", "string"}}},
                          {"heading", {{"type", "string"}, {"description", "Return only this section"}}},
                          {"vault", {{"type", "string"}}}},
                         {"path"});
  }

  ToolTask run(nlohmann::json args, const ScopeSpec&) const override {
    ToolContext& ctx = context();
    auto vault = resolve_tool_vault(ctx.scope, args);
    if (!vault) co_return fail(std::move(vault.error()));
    auto path = path_argument(args, "path");
    if (!path) co_return fail(std::move(path.error()));
    if (!may_read(ctx.scope, *vault, *path)) co_return fail(not_found(vault->to_string() + ":" + *path));
    auto text = co_await read_page_text(ctx, *vault, *path);
    if (!text) co_return fail(std::move(text.error()));
    std::string out = std::move(*text);
    if (const std::string* heading = string_argument(args, "heading"); heading && !unicode::trim(*heading).empty()) {
      auto section = page_section(out, *path, *heading);
      if (!section) co_return fail(std::move(section.error()));
      out = std::move(*section);
    }
    out = cap_characters(std::move(out), max_read_characters);
    note_read_page(ctx, *vault, *path);
    co_return out;
  }
};

class ListDirTool final : public Tool {
 public:
  using Tool::Tool;
  std::string_view name() const override { return "list_dir"; }
  std::string_view description() const override {
    return "Lists the files and folders under a vault-relative folder that this run may read.";
  }
  nlohmann::json schema() const override {
    return object_schema({{"path", {{"type", "string"}, {"description", "Folder; empty for the vault root"}}},
                          {"recursive", {{"type", "boolean"}}},
                          {"vault", {{"type", "string"}}}});
  }

  ToolTask run(nlohmann::json args, const ScopeSpec&) const override {
    ToolContext& ctx = context();
    auto vault = resolve_tool_vault(ctx.scope, args);
    if (!vault) co_return fail(std::move(vault.error()));
    std::string folder;
    if (args.is_object() && args.contains("path")) {
      auto path = path_argument(args, "path");
      if (!path) co_return fail(std::move(path.error()));
      folder = std::move(*path);
    }
    const bool recursive = args.is_object() && args.value("recursive", nlohmann::json()) == nlohmann::json(true);
    auto entries = co_await list_readable(ctx, *vault, folder, recursive);
    if (!entries) co_return fail(std::move(entries.error()));
    if (entries->empty() && !folder.empty()) co_return fail(not_found(folder));
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : *entries) {
      out.push_back({{"path", e.path}, {"isDir", e.is_dir}, {"size", e.size}, {"modTime", codec::format_rfc3339(e.mod_time)}});
    }
    co_return nlohmann::json{{"entries", std::move(out)}}.dump();
  }
};

}  // namespace

SharedTool make_search_tool(SharedToolContext context) { return std::make_shared<SearchTool>(std::move(context)); }
SharedTool make_read_page_tool(SharedToolContext context) { return std::make_shared<ReadPageTool>(std::move(context)); }
SharedTool make_list_dir_tool(SharedToolContext context) { return std::make_shared<ListDirTool>(std::move(context)); }

}  // namespace nimbrel::agent
