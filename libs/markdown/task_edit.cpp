/*
 * Rewrites one task line of a page between open and done and joins the page together again. The
 * page is parsed whole to learn whether the line holds a task and in which state. The line is then
 * cut into the part before the box, the box and the tail, and rebuilt with the other box and with
 * the done marker and date added or removed.
 */
#include "libs/markdown/task_edit.h"

#include <algorithm>

#include "libs/markdown/lines.h"
#include "libs/markdown/parsed_page.h"
#include "libs/markdown/task_marker.h"
#include "platform/unicode/char_class.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::markdown {
namespace {

namespace uc = nimbrel::unicode;

constexpr std::string_view done_marker = "\xE2\x9C\x85";         // U+2705

// The tail of a done task without its first done marker and the date after it.
std::string without_done_mark(std::string_view tail) {
  const std::size_t marker = tail.find(done_marker);
  if (marker == std::string_view::npos) return std::string(tail);
  const std::string_view before = uc::trim_end(tail.substr(0, marker));
  std::string_view after = tail.substr(marker + done_marker.size());
  if (after.starts_with(variation_selector)) after.remove_prefix(variation_selector.size());
  const std::string_view word_start = uc::trim_start(after);
  std::size_t word_end = 0;
  while (word_end < word_start.size()) {
    const auto c = uc::decode_utf8_char(word_start, word_end);
    if (uc::is_white_space(c.code_point)) break;
    word_end += c.length;
  }
  // Only a whole word shaped as a date is removed; other text after the marker stays with its
  // leading space. With D for such a date, " a ✅ D #b" becomes " a #b".
  if (is_iso_date(word_start.substr(0, word_end))) after = word_start.substr(word_end);
  return std::string(before) + std::string(after);
}

}  // namespace

std::string EditError::message() const { return "no task on line " + std::to_string(value.line); }

bool is_iso_date(std::string_view text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool ok = (i == 4 || i == 7) ? text[i] == '-' : (text[i] >= '0' && text[i] <= '9');
    if (!ok) return false;
  }
  return true;
}

Result<std::string, EditError> set_task_done(std::string_view text, std::size_t line, std::string_view date) {
  const EditError no_task{{line}};
  std::vector<SourceLine> lines = split_lines(text);
  // Checked first, as line - 1 would wrap around for 0.
  if (line == 0 || line > lines.size()) return fail(no_task);
  const ParsedPage page = parse_markdown(text);
  const auto task = std::find_if(page.tasks.begin(), page.tasks.end(), [&](const PageTask& t) { return t.line == line; });
  if (task == page.tasks.end()) return fail(no_task);

  const std::string_view current = lines[line - 1].text;
  const std::size_t open = current.find('[');
  if (open == std::string_view::npos) return fail(no_task);
  // The state may be a character of several bytes, so its length is decoded: in "- [x] a" open is
  // 2, state_end 4 and the tail starts at 5. With nothing after "[" the length is 0, and the clamp
  // below keeps substr from throwing.
  const std::size_t state_end = open + 1 + (open + 1 < current.size() ? uc::decode_utf8_char(current, open + 1).length : 0);
  // The parser found a task here, so the box is closed right after its one character.
  const std::string_view prefix = current.substr(0, open);
  const std::string_view tail = current.substr(std::min(state_end + 1, current.size()));

  std::string replaced(prefix);
  if (!task->done) {
    replaced += "[x]";
    replaced += uc::trim_end(tail);
    replaced += " ";
    replaced += done_marker;
    replaced += " ";
    replaced += date;
  } else {
    replaced += "[ ]";
    replaced += without_done_mark(tail);
    // Only the size is taken from the trimmed view, before resize shortens the string it points
    // into.
    replaced.resize(uc::trim_end(replaced).size());
  }
  lines[line - 1].text = replaced;
  return join_lines(lines);
}

}  // namespace nimbrel::markdown
