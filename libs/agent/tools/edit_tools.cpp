/*
 * Checks and changes the text of vault pages for three tools: writing a whole page, replacing one
 * passage, and adding a line to a log. The tools share one order: resolve the vault, check the
 * path and arguments, then write, with the first refusal ending the run. The free functions work
 * on plain text without touching the store: the front-matter rule serves both page tools, while
 * the passage search and line-ending helpers serve the edit. Revisions tie a write to what was
 * read before it, so a change made in between is not overwritten unnoticed.
 */
#include "libs/agent/tools/edit_tools.h"

#include <chrono>

#include "libs/agent/tools/tool.h"
#include "libs/agent/tools/tool_args.h"
#include "libs/agent/tools/tool_set.h"
#include "platform/unicode/white_space.h"
#include "platform/yaml/reader.h"

namespace nimbrel::agent {
namespace {

// The refusal message for a bad `type` is built from this list, in this order, so a type added
// here is accepted and named at once.
constexpr std::string_view page_types[] = {"source",  "entity",      "concept", "synthesis", "subject",
                                           "deliverable", "daily", "company", "report"};

// Compares whole path components, at any depth and with exact case: "Team/Wiki/a.md" is under
// Wiki, "Wikis/a.md" is not.
bool under_wiki(std::string_view path) {
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    if (rest.substr(0, slash) == "Wiki") return true;
    // Without another slash the component just compared was the last one; substr had taken all of
    // `rest`, as its length was npos.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return false;
}

}  // namespace

// Tests the shape first, then the calendar: "2023-02-29" has the right shape but is refused by
// ok(), while "2024-02-29" passes. The size test comes first, so the fixed positions read below
// exist.
bool is_calendar_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t sizes[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (std::size_t i = 0; i < sizes[p]; ++i) {
      const char c = text[starts[p] + i];
      if (c < '0' || c > '9') return false;
      // The fixed widths bound the values at 9999 for the year and 99 for month and day, so
      // nothing overflows before ok() judges them.
      parts[p] = parts[p] * 10 + (c - '0');
    }
  }
  const std::chrono::year_month_day day{std::chrono::year(parts[0]), std::chrono::month(static_cast<unsigned>(parts[1])),
                                        std::chrono::day(static_cast<unsigned>(parts[2]))};
  return day.ok();
}

// Finds the opening and closing marker lines, parses what lies between as YAML, then checks
// `type`, `tags` and the two dates, returning the first refusal. Outside Wiki/ the block and its
// `type` are optional, but a page that opens a block has to close it and keep the same rules for
// the keys it has.
Result<void, std::string> check_page_frontmatter(std::string_view path, std::string_view text) {
  const bool wiki = under_wiki(path);
  std::size_t open_end = 0;  // the line feed ending the opening line
  if (text.starts_with("---\n")) {
    // Index of the line feed: 3 in "---\n", and 4 in the form with a carriage return.
    open_end = 3;
  } else if (text.starts_with("---\r\n")) {
    open_end = 4;
  } else {
    if (wiki) return fail(std::string("pages under Wiki/ need YAML frontmatter with a type"));
    return {};
  }
  // The search starts on the opening line's own line feed, so an empty block is found too: in
  // "---\n---\n" both `open_end` and `close` are 3. The form with a carriage return is looked for
  // only when this one is not found.
  std::size_t close = text.find("\n---\n", open_end);
  if (close == std::string_view::npos) close = text.find("\n---\r\n", open_end);
  if (close == std::string_view::npos) {
    // Accepts a closing marker that is the very end of the text, with no line break after it. The
    // size test keeps `close` from falling before `open_end`.
    if (text.size() >= open_end + 4 && text.ends_with("\n---")) {
      close = text.size() - 4;
    } else {
      return fail(std::string("frontmatter is not closed with ---"));
    }
  }
  // Both ends point at line feeds, and neither belongs to the block. For "---\ntype:
  // daily\n---\n", `open_end` is 3 and `close` is 15, which gives the 11 bytes of "type: daily".
  // When they are equal the length would wrap below zero, so the empty view is chosen instead.
  std::string_view block = close > open_end ? text.substr(open_end + 1, close - open_end - 1) : std::string_view{};
  // The carriage return before the closing line's line feed ends the block's last line.
  if (block.ends_with('\r')) block.remove_suffix(1);
  auto document = yaml::parse_document(block);
  // A block holding no document is let through here, so that it gets the mapping refusal below
  // rather than being called invalid YAML.
  if (!document && document.error().kind != yaml::YamlErrorKind::no_document) {
    return fail("frontmatter is not YAML: " + document.error().message());
  }
  const yaml::Mapping* mapping = document ? document->as_mapping() : nullptr;
  if (!mapping) return fail(std::string("frontmatter must be a mapping"));
  const yaml::Value* type = mapping->find(std::string_view("type"));
  // A `type` that is present is checked wherever the page lies; only its absence depends on the
  // folder.
  if (type) {
    const std::string* t = type->as_string();
    // `t` is null when the value is not a string, and that is refused with the same list of types.
    if (!t || std::find(std::begin(page_types), std::end(page_types), *t) == std::end(page_types)) {
      std::string list;
      for (const auto name : page_types) {
        if (!list.empty()) list += ", ";
        list += name;
      }
      return fail("type must be one of " + list);
    }
  } else if (wiki) {
    return fail(std::string("pages under Wiki/ need a type"));
  }
  if (const yaml::Value* tags = mapping->find(std::string_view("tags"))) {
    const yaml::Sequence* seq = tags->as_sequence();
    // An empty list passes, as all_of holds for no elements; a single element that is not a string
    // refuses the page.
    if (!seq || !std::all_of(seq->begin(), seq->end(), [](const yaml::Value& v) { return v.is_string(); })) {
      return fail(std::string("tags must be a list of strings"));
    }
  }
  for (const std::string_view key : {"created", "updated"}) {
    const yaml::Value* value = mapping->find(key);
    // Only string values are held to the date form; a missing key is accepted.
    if (value && value->is_string() && !is_calendar_date(*value->as_string())) {
      return fail(std::string(key) + " must be YYYY-MM-DD");
    }
  }
  return {};
}

// Searches again one character after each hit's start, not after its end, so overlapping hits
// count: "aa" in "aaa" gives 2. That matters to edit_page, where two overlapping places are as
// ambiguous as two separate ones.
Occurrences find_occurrences(std::string_view text, std::string_view needle) {
  Occurrences out;
  if (needle.empty()) return out;
  const auto lead = static_cast<unsigned char>(needle.front());
  // The length in bytes of the needle's first UTF-8 character, read from its lead byte: 0xC3 gives
  // 2, 0xE2 gives 3, 0xF0 gives 4, and a continuation byte gives 1. A step past the end of the
  // text is harmless, as find then answers npos.
  const std::size_t step = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + step)) {
    // `first` is set on the first hit only. With a count of 0 it is still 0, so callers have to
    // look at `count` before using it as a position.
    if (out.count++ == 0) out.first = at;
  }
  return out;
}

// Looks forward for the break that ends the line, then backward when `at` is on an unended last
// line. In "a\r\nb" with `at` 3, nothing follows, the backward search finds the line feed at 2,
// and the byte before it makes the answer "\r\n".
std::string_view line_ending_at(std::string_view text, std::size_t at) {
  std::size_t brk = text.find('\n', std::min(at, text.size()));
  // The test for empty text guards `text.size() - 1`, which would wrap around for a size of 0.
  if (brk == std::string_view::npos && !text.empty()) brk = text.rfind('\n', std::min(at, text.size() - 1));
  if (brk == std::string_view::npos) return "\n";
  return brk > 0 && text[brk - 1] == '\r' ? "\r\n" : "\n";
}

std::string with_line_ending(std::string_view text, std::string_view ending) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Drops the carriage return of a pair and leaves its line feed to the next round, so each
    // break writes `ending` once. With "\r\n" as `ending`, "a\r\nb\n" becomes "a\r\nb\r\n", not a
    // doubled carriage return.
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') continue;
    if (text[at] == '\n') {
      out.append(ending);
    } else {
      out.push_back(text[at]);
    }
  }
  return out;
}

namespace {

// Builds a new string while scanning the old one, so replaced text is not searched again; that is
// what lets "\n" become "\r\n" without matching its own output. `from` must not be empty, or `at`
// would stop advancing and the loop would not end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, at)) {
    out.append(text.substr(at, hit - at));
    out.append(to);
    at = hit + from.size();
  }
  out.append(text.substr(at));
  return out;
}

struct WritePageArgs {
  std::optional<std::string> path{};
  std::optional<std::string> content{};
  std::optional<std::string> vault{};
};
constexpr auto json_record(json::tag_t<WritePageArgs>) {
  return json::record("WritePageArgs", json::optional("path", &WritePageArgs::path).listed_required(),
                      json::optional("content", &WritePageArgs::content).listed_required(),
                      json::optional("vault", &WritePageArgs::vault))
      .absent_when_refused();
}

class WritePageTool final : public ArgumentTool<WritePageArgs> {
 public:
  using ArgumentTool::ArgumentTool;
  std::string_view name() const override { return "write_page"; }
  std::string_view description() const override {
    return "Writes a whole markdown page at a vault-relative path. Pages under Wiki/ need YAML frontmatter with a type.";
  }
  ToolTask run_with(WritePageArgs args, const ScopeSpec&) const override {
    ToolContext& ctx = context();
    auto vault = resolve_vault(ctx.scope, args.vault);
    if (!vault) co_return fail(std::move(vault.error()));
    auto path = checked_path(args.path, "path");
    if (!path) co_return fail(std::move(path.error()));
    // Only absent content is refused here; an empty string counts as content and goes on to the
    // checks below.
    if (!args.content) co_return fail(invalid_argument("content is required"));
    const std::string* content = &*args.content;
    if (auto ok = check_write(ctx.scope, *vault, *path); !ok) co_return fail(std::move(ok.error()));
    if (path->ends_with(".md")) {
      if (auto fm = check_page_frontmatter(*path, *content); !fm) co_return fail(invalid_argument(std::move(fm.error())));
    }
    // A page this run has read is replaced only as it was read: a person's change made since
    // is kept, and the model reads the page again.
    const std::optional<std::uint64_t> seen = seen_revision(ctx, *vault, *path);
    auto written = co_await write_vault_file(ctx, *vault, *path, *content, seen);
    if (!written) {
      // The advice to read again is given only if a seen revision went with the write; other
      // errors are passed on unchanged.
      if (seen && written.error() == changed_meanwhile()) {
        co_return fail(failed("the file changed since you read it; read it again before writing it"));
      }
      co_return fail(std::move(written.error()));
    }
    // Records the revision this write made. Otherwise the next write of the same page would go out
    // with a revision older than the run's own change.
    note_seen_revision(ctx, *vault, *path, written->rev);
    co_return "wrote " + *path + " (" + std::to_string(written->size) + " bytes, rev " + std::to_string(written->rev) + ")";
  }
};

// The model knows these fields as `old` and `new`; `new` is a C++ keyword, so the members carry
// longer names.
struct EditPageArgs {
  std::optional<std::string> path{};
  std::optional<std::string> old_text{};
  std::optional<std::string> new_text{};
  std::optional<std::string> vault{};
};
constexpr auto json_record(json::tag_t<EditPageArgs>) {
  return json::record(
             "EditPageArgs", json::optional("path", &EditPageArgs::path).listed_required(),
             json::optional("old", &EditPageArgs::old_text)
                 .listed_required()
                 .describe("Exact text to replace; must occur once in the page"),
             json::optional("new", &EditPageArgs::new_text)
                 .listed_required()
                 .describe("Replacement text; empty deletes the passage"),
             json::optional("vault", &EditPageArgs::vault))
      .absent_when_refused();
}

class EditPageTool final : public ArgumentTool<EditPageArgs> {
 public:
  using ArgumentTool::ArgumentTool;
  std::string_view name() const override { return "edit_page"; }
  std::string_view description() const override {
    return "Edits a page in place: replaces the text `old`, which must occur exactly once, with `new`. Prefer this to "
           "write_page for changing part of an existing page.";
  }
  // Works on one snapshot: the bytes searched, the positions found and the revision given to the
  // write come from the same read. The passage has to match exactly once before anything is
  // spliced, and the front matter is checked on the finished text, so a refusal leaves the page
  // untouched.
  ToolTask run_with(EditPageArgs args, const ScopeSpec&) const override {
    ToolContext& ctx = context();
    auto vault = resolve_vault(ctx.scope, args.vault);
    if (!vault) co_return fail(std::move(vault.error()));
    auto path = checked_path(args.path, "path");
    if (!path) co_return fail(std::move(path.error()));
    if (!args.old_text) co_return fail(invalid_argument("old is required"));
    if (!args.new_text) co_return fail(invalid_argument("new is required"));
    const std::string* old_arg = &*args.old_text;
    const std::string* new_arg = &*args.new_text;
    auto entry = co_await check_file_entry(ctx, *vault, *path);
    if (!entry) co_return fail(std::move(entry.error()));
    // The page's own bytes are spliced: whatever else it holds, text or not, stays as it is.
    auto read = co_await read_page_bytes(ctx, *vault, *path, *entry);
    if (!read) co_return fail(std::move(read.error()));
    const std::string& page = read->bytes;
    // find_occurrences answers 0 for an empty needle, so without this test the model would be told
    // that the text is not in the page.
    if (old_arg->empty()) co_return fail(invalid_argument("old must not be empty"));
    std::string old_text = *old_arg;
    Occurrences hits = find_occurrences(page, old_text);
    // A model often copies a passage with plain line feeds from a page that uses "\r\n". When the
    // exact search fails, "a\nb" is tried again as "a\r\nb". A passage that already holds a "\r\n"
    // is left as given. `old_text` keeps the form that matched, since its length is used in the
    // splice.
    if (hits.count == 0 && page.find("\r\n") != std::string::npos && old_text.find('\n') != std::string::npos &&
        old_text.find("\r\n") == std::string::npos) {
      old_text = replace_all(old_text, "\n", "\r\n");
      hits = find_occurrences(page, old_text);
    }
    if (hits.count == 0) {
      co_return fail(invalid_argument("old does not occur in the page; read the section again and copy the text exactly"));
    }
    if (hits.count > 1) {
      co_return fail(invalid_argument("old occurs " + std::to_string(hits.count) +
                                      " times; include more of the surrounding text so it matches once"));
    }
    // The lines the edit adds end as the line it replaces does.
    const std::string new_text = with_line_ending(*new_arg, line_ending_at(page, hits.first));
    std::string updated;
    // The subtraction cannot wrap: `old_text` was found in the page, so it is no longer than the
    // page.
    updated.reserve(page.size() - old_text.size() + new_text.size());
    updated.append(page, 0, hits.first);
    updated.append(new_text);
    // Continues right after the matched passage. Replacing "two" by "2" in "one two three" keeps
    // the 4 bytes before the hit, adds "2", and goes on from byte 7.
    updated.append(page, hits.first + old_text.size());
    if (is_wiki_page(*path)) {
      // The whole result is checked, since the replaced passage may lie in the front matter or be
      // one of its marker lines.
      if (auto fm = check_page_frontmatter(*path, updated); !fm) co_return fail(invalid_argument(std::move(fm.error())));
    }
    // The write carries the revision of the read, because the splice is only right for those
    // bytes.
    auto written = co_await write_vault_file(ctx, *vault, *path, updated, read->entry.rev);
    if (!written) co_return fail(std::move(written.error()));
    note_own_write(ctx, *vault, *path, read->entry.rev, written->rev);
    co_return "edited " + *path + " (rev " + std::to_string(written->rev) + ")";
  }
};

struct AppendLogArgs {
  std::optional<std::string> line{};
  // Keeps apart a path that was not given, which takes the default page, and one that was, which
  // has to pass checked_path.
  GivenText path{};
  std::optional<std::string> vault{};
};
constexpr auto json_record(json::tag_t<AppendLogArgs>) {
  return json::record("AppendLogArgs", json::optional("line", &AppendLogArgs::line).listed_required(),
                      json::defaulted("path", &AppendLogArgs::path, given_text),
                      json::optional("vault", &AppendLogArgs::vault))
      .absent_when_refused();
}

class AppendLogTool final : public ArgumentTool<AppendLogArgs> {
 public:
  using ArgumentTool::ArgumentTool;
  std::string_view name() const override { return "append_log"; }
  std::string_view description() const override {
    return "Appends one line to a log page; the path defaults to Wiki/log.md.";
  }
  ToolTask run_with(AppendLogArgs args, const ScopeSpec&) const override {
    ToolContext& ctx = context();
    auto vault = resolve_vault(ctx.scope, args.vault);
    if (!vault) co_return fail(std::move(vault.error()));
    std::string page_path = "Wiki/log.md";
    if (args.path.given) {
      auto path = checked_path(args.path.text, "path");
      if (!path) co_return fail(std::move(path.error()));
      page_path = std::move(*path);
    }
    if (!args.line) co_return fail(invalid_argument("line is required"));
    const std::string* line_arg = &*args.line;
    // Trimmed before the line test, so a line break at the end is dropped while one inside the
    // text is refused. The view points into `args.line`, which has to stay unchanged until
    // `bullet` is built.
    const std::string_view line = unicode::trim(*line_arg);
    // A carriage return breaks a line as a line feed does, in some readers.
    if (line.empty() || line.find_first_of("\r\n") != std::string_view::npos) {
      co_return fail(invalid_argument("line must be one non-empty line"));
    }
    // Comes after the path is settled, so the default page needs write scope just as a given one
    // does.
    if (auto ok = check_write(ctx.scope, *vault, page_path); !ok) co_return fail(std::move(ok.error()));
    // Each entry becomes one list item: "call back" is written as "- call back", and a line that
    // already starts with "- " does not get a second marker.
    const std::string bullet = line.starts_with("- ") ? std::string(line) : "- " + std::string(line);
    auto written = co_await append_page_line(ctx, *vault, page_path, bullet, "");
    if (!written) co_return fail(std::move(written.error()));
    co_return "appended to " + page_path;
  }
};

}  // namespace

SharedTool make_write_page_tool(SharedToolContext context) { return std::make_shared<WritePageTool>(std::move(context)); }
SharedTool make_edit_page_tool(SharedToolContext context) { return std::make_shared<EditPageTool>(std::move(context)); }
SharedTool make_append_log_tool(SharedToolContext context) { return std::make_shared<AppendLogTool>(std::move(context)); }

}  // namespace nimbrel::agent
