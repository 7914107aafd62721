/*
 * Builds a ParsedPage in one pass over the page's lines. The front matter block, if there is one,
 * is split off first; the remaining lines are classified together, and each readable one then
 * yields its heading, links, tags and perhaps a task. Links and tags come from the masked form of
 * a line where one exists, tasks from the raw line. Malformed links and tasks are passed over
 * without an error, and results keep page order.
 */
#include "libs/markdown/inline_tags.h"
#include "libs/markdown/lines.h"
#include "libs/markdown/parsed_page.h"
#include "libs/markdown/scan.h"
#include "libs/markdown/task_marker.h"
#include "platform/unicode/char_class.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::markdown {
namespace {

namespace uc = nimbrel::unicode;

// Makes an empty part count as absent: "[[Page|]]" has no alias, not an empty one.
std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

void collect_wiki_links(std::string_view line, std::size_t line_number, std::vector<WikiLink>& links) {
  std::size_t from = 0;
  for (;;) {
    std::size_t open = wiki_link_open(line, from);
    if (open == std::string_view::npos) return;
    const std::size_t close = line.find("]]", open + 2);
    if (close == std::string_view::npos) return;
    std::string_view inner = line.substr(open + 2, close - open - 2);
    // The innermost opening wins. In "[[a [[b]]" the inner text is "a [[b" with `nested` 2, so
    // `open` moves from 0 to 4 and "b" is the link. `open` has to move too, because the embed
    // check looks at the character before it.
    if (const std::size_t nested = inner.rfind("[["); nested != std::string_view::npos) {
      open += 2 + nested;
      inner = inner.substr(nested + 2);
    }
    from = close + 2;
    if (uc::trim(inner).empty()) continue;

    WikiLink link;
    link.embed = open > 0 && line[open - 1] == '!';
    link.line = line_number;
    std::string_view target_part = inner;
    // The pipe is split off before the "#", so a "#" in the alias stays there: "[[Page#Part|No
    // #1]]" gives target "Page", heading "Part" and alias "No #1".
    if (const std::size_t pipe = inner.find('|'); pipe != std::string_view::npos) {
      link.alias = non_empty(uc::trim(inner.substr(pipe + 1)));
      target_part = inner.substr(0, pipe);
      // "\|" is how a pipe is escaped inside a table.
      if (target_part.ends_with('\\')) target_part.remove_suffix(1);
    }
    if (const std::size_t hash = target_part.find('#'); hash != std::string_view::npos) {
      link.heading = non_empty(uc::trim(target_part.substr(hash + 1)));
      target_part = target_part.substr(0, hash);
    }
    link.target = std::string(uc::trim(target_part));
    links.push_back(std::move(link));
  }
}

bool is_date_word(std::string_view word) {
  if (word.size() != 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? word[i] != '-' : (word[i] < '0' || word[i] > '9')) return false;
  }
  return true;
}

// Reads the date word after a date marker; `at` moves past it when there is one.
std::optional<std::string> read_date(std::string_view body, std::size_t& at) {
  const std::string_view rest = uc::trim_start(body.substr(at));
  std::size_t word_end = 0;
  while (word_end < rest.size()) {
    const auto c = uc::decode_utf8_char(rest, word_end);
    if (uc::is_white_space(c.code_point)) break;
    word_end += c.length;
  }
  const std::string_view word = rest.substr(0, word_end);
  if (!is_date_word(word)) return std::nullopt;
  // `rest` is a suffix of `body`, so the size difference is where the word starts. For "ab
  // 2025-01-02 c" with `at` 2 this is 15 - 12 + 10 = 13, just past the date. Without a date `at`
  // stays put, and the search for the next marker resumes right after this one.
  at = body.size() - rest.size() + word_end;
  return std::string(word);
}

// Walks the markers from left to right, starting with the one the caller found. Of repeated
// markers the last wins, and text between markers that is no date is dropped. A question, or an
// arrow after the done marker, takes the rest of the body, so markers inside that text are not
// read.
void read_markers(std::string_view body, FoundMarker marker, PageTask& task) {
  constexpr std::string_view arrow = "\xE2\x86\x92";  // U+2192
  for (;;) {
    std::size_t at = marker.start + marker.length;
    switch (marker.marker) {
      case TaskMarker::high: task.priority = TaskPriority::high; break;
      case TaskMarker::medium: task.priority = TaskPriority::medium; break;
      case TaskMarker::low: task.priority = TaskPriority::low; break;
      case TaskMarker::due: task.due = read_date(body, at); break;
      case TaskMarker::scheduled: task.scheduled = read_date(body, at); break;
      case TaskMarker::done: {
        task.done_date = read_date(body, at);
        const std::string_view rest = uc::trim_start(body.substr(at));
        if (rest.starts_with(arrow)) {
          task.done_note = std::string(uc::trim(rest.substr(arrow.size())));
          return;
        }
        break;
      }
      case TaskMarker::question: task.question = std::string(uc::trim(body.substr(at))); return;
    }
    auto next = next_task_marker(body, at);
    if (!next) return;
    marker = *next;
  }
}

std::optional<PageTask> read_task(std::string_view line, std::size_t line_number) {
  const std::string_view unquoted = line.substr(quote_prefix_length(line));
  const std::string_view rest = uc::trim_start(unquoted);
  // The shortest prefix, "- [x] ", takes 6 bytes; this check keeps the fixed indexes below in
  // range.
  if (rest.size() < 6) return std::nullopt;
  if (rest[0] != '-' && rest[0] != '*' && rest[0] != '+') return std::nullopt;
  if (rest[1] != ' ' || rest[2] != '[') return std::nullopt;
  // The state may be any one character, even a multi-byte one, so the closing bracket's place
  // follows from its length: 4 for "x", 6 for a three-byte character. That is why the bounds are
  // tested again below.
  const auto state = uc::decode_utf8_char(rest, 3);
  if (state.code_point == U']') return std::nullopt;
  const std::size_t close = 3 + state.length;
  if (close + 1 >= rest.size() || rest[close] != ']' || rest[close + 1] != ' ') return std::nullopt;
  const std::string_view body = uc::trim(rest.substr(close + 2));
  if (body.empty()) return std::nullopt;

  PageTask task;
  task.state = state.code_point;
  task.done = state.code_point == U'x' || state.code_point == U'X';
  // Counts characters rather than bytes, after any quote prefix; a tab counts as one.
  task.indent = uc::code_point_count(unquoted.substr(0, unquoted.size() - rest.size()));
  task.line = line_number;
  if (auto marker = next_task_marker(body, 0)) {
    task.text = std::string(uc::trim_end(body.substr(0, marker->start)));
    read_markers(body, *marker, task);
  } else {
    task.text = std::string(body);
  }
  return task;
}

}  // namespace

ParsedPage parse_markdown(std::string_view text) {
  ParsedPage page;
  const std::vector<SourceLine> lines = split_lines(text);
  std::vector<std::string_view> body;
  std::size_t first_body = 0;
  if (const auto close = front_matter_close(lines)) {
    std::vector<std::string_view> block;
    for (std::size_t i = 1; i < *close; ++i) block.push_back(lines[i].text);
    FrontMatter front_matter = parse_front_matter(block);
    page.front_matter = std::move(front_matter.fields);
    page.front_matter_keys = std::move(front_matter.keys);
    page.front_matter_error = std::move(front_matter.error);
    first_body = *close + 1;
  }
  page.body_start_line = first_body + 1;
  for (std::size_t i = first_body; i < lines.size(); ++i) body.push_back(lines[i].text);

  const ReadableBody readable = read_body(body);
  InlineTags tags(page.tags);
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Skipped lines still advance `i`, so later line numbers stay right.
    if (!readable.readable(i)) continue;
    const ScannedLine& kind = readable.lines[i];
    const std::size_t line_number = i + page.body_start_line;
    if (kind.heading_text) page.headings.push_back({*kind.heading_text, kind.level, line_number});
    // A byte-order mark before the first line is no text.
    const std::size_t mark = i == 0 && body[0].starts_with(byte_order_mark) ? byte_order_mark.size() : 0;
    std::string_view visible = readable.masked[i] ? std::string_view(*readable.masked[i]) : body[i];
    // The mark was measured on the raw line but is also cut from the masked one, which relies on
    // masking to leave those leading bytes in place.
    visible.remove_prefix(mark);
    collect_wiki_links(visible, line_number, page.links);
    tags.collect(visible);
    if (kind.kind == LineKind::text) {
      // The raw line is used so that the task's text keeps what the mask hides.
      if (auto task = read_task(body[i].substr(mark), line_number)) page.tasks.push_back(std::move(*task));
    }
  }
  return page;
}

}  // namespace nimbrel::markdown
