/*
 * Sorts the lines of a page body into blank, code, HTML, heading, underline and text in one pass
 * from top to bottom. Small free functions test for single kinds of block, while BlockScanner
 * keeps what is open between lines: the stack of quotes and list items, and the one leaf inside
 * them. On each line the open containers first take their markers or indentation through a Cursor,
 * then an open fence or HTML block goes on, and only then are new blocks looked for. Lines must
 * come in order; only a setext underline changes results already made.
 */
#include "libs/markdown/scan.h"

#include "libs/markdown/html_syntax.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::markdown {
namespace {

namespace uc = nimbrel::unicode;

std::size_t run_length(std::string_view line, std::size_t at, char c) {
  std::size_t end = at;
  while (end < line.size() && line[end] == c) ++end;
  return end - at;
}

bool space_or_tab(char c) { return c == ' ' || c == '\t'; }

bool only_spaces(std::string_view text) {
  for (char c : text) {
    if (!space_or_tab(c)) return false;
  }
  return true;
}

// A place in a line by byte and by column (tabs stop every four columns). A tab can be
// partly taken by a container's indentation; `tab_used` counts its columns taken so far.
struct Cursor {
  std::string_view line;
  std::size_t pos = 0;
  std::size_t col = 0;
  std::size_t tab_used = 0;

  static std::size_t next_stop(std::size_t col) { return col + 4 - col % 4; }

  // The columns of spaces and tabs ahead, and the byte of the first other character.
  std::size_t indent(std::size_t& first) const {
    std::size_t c = col;
    std::size_t i = pos;
    // The rest of a partly taken tab counts first. After the ">" of ">\tx" one column of the tab
    // is taken, so col is 2 and tab_used 1; the tab still runs to column 4 and the indent is 2.
    if (tab_used > 0 && i < line.size()) {
      c = next_stop(col - tab_used);
      ++i;
    }
    for (; i < line.size(); ++i) {
      if (line[i] == ' ') {
        ++c;
      } else if (line[i] == '\t') {
        c = next_stop(c);
      } else {
        break;
      }
    }
    first = i;
    return c - col;
  }

  // Takes up to n columns of white space and stops early at other text. A tab wider than what is
  // left to take keeps pos on it, and only col and tab_used move on.
  void take_columns(std::size_t n) {
    while (n > 0 && pos < line.size()) {
      if (line[pos] == '\t') {
        const std::size_t width = next_stop(col - tab_used) - col;
        if (width <= n) {
          col += width;
          n -= width;
          ++pos;
          tab_used = 0;
        } else {
          col += n;
          tab_used += n;
          n = 0;
        }
      } else if (line[pos] == ' ') {
        ++pos;
        ++col;
        --n;
      } else {
        return;
      }
    }
  }

  // `first` must come from indent() on this same cursor, as the column is advanced by measuring
  // that indent again.
  void take_to(std::size_t first) {
    std::size_t ignored = 0;
    col += indent(ignored);
    pos = first;
    tab_used = 0;
  }
};

struct Fence {
  char c = '`';
  std::size_t length = 0;
};

std::optional<Fence> opens_fence(std::string_view rest) {
  if (rest.empty() || (rest[0] != '`' && rest[0] != '~')) return std::nullopt;
  const char c = rest[0];
  const std::size_t run = run_length(rest, 0, c);
  if (run < 3) return std::nullopt;
  // A backtick fence may have no further backtick on its line: "```a```" is a code span in a
  // paragraph. Tildes have no such limit.
  if (c == '`' && rest.find('`', run) != std::string_view::npos) return std::nullopt;
  return Fence{c, run};
}

bool closes_fence(std::string_view rest, const Fence& fence) {
  const std::size_t run = run_length(rest, 0, fence.c);
  return run > 0 && run >= fence.length && uc::trim(rest.substr(run)).empty();
}

struct Atx {
  std::uint8_t level;
  std::string text;
};

std::optional<Atx> atx_heading(std::string_view rest) {
  const std::size_t run = run_length(rest, 0, '#');
  if (run == 0 || run > 6) return std::nullopt;
  const std::string_view after = rest.substr(run);
  // Without this "#tag" would become a heading.
  if (!after.empty() && !space_or_tab(after.front())) return std::nullopt;
  std::string_view text = uc::trim(after);
  std::size_t closing = 0;
  while (closing < text.size() && text[text.size() - 1 - closing] == '#') ++closing;
  // An empty text also ends here, which keeps the index below from wrapping around. "# a ##" gives
  // "a", "# C#" keeps its sign for want of a space before it, and "## ##" is an empty heading.
  if (closing == text.size()) {
    text = {};
  } else if (closing > 0 && space_or_tab(text[text.size() - 1 - closing])) {
    text = uc::trim_end(text.substr(0, text.size() - closing));
  }
  return Atx{static_cast<std::uint8_t>(run), std::string(text)};
}

// 1 for "===", 2 for "---", 0 when the rest of the line is no underline.
int underline_level(std::string_view rest) {
  if (rest.empty() || (rest.front() != '=' && rest.front() != '-')) return 0;
  rest = uc::trim_end(rest);
  if (run_length(rest, 0, rest.front()) != rest.size()) return 0;
  return rest.front() == '=' ? 1 : 2;
}

bool thematic_break(std::string_view rest) {
  if (rest.empty() || (rest[0] != '-' && rest[0] != '*' && rest[0] != '_')) return false;
  std::size_t count = 0;
  for (char c : rest) {
    if (c == rest[0]) {
      ++count;
    } else if (!space_or_tab(c)) {
      return false;
    }
  }
  return count >= 3;
}

struct ListMarker {
  std::size_t width = 0;  // bytes of the marker
  bool ordered = false;
  bool starts_at_one = false;
};

std::optional<ListMarker> list_marker(std::string_view rest) {
  ListMarker marker;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '*' || rest[0] == '+')) {
    marker.width = 1;
  } else {
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || digits > 9 || digits >= rest.size()) return std::nullopt;
    if (rest[digits] != '.' && rest[digits] != ')') return std::nullopt;
    marker.width = digits + 1;
    marker.ordered = true;
    // Leading zeros are allowed: in "01." the first other digit is the last one and is 1, while
    // "10." fails as its 1 is not last.
    marker.starts_at_one = rest.substr(0, digits).find_first_not_of('0') == digits - 1 && rest[digits - 1] == '1';
  }
  if (marker.width < rest.size() && !space_or_tab(rest[marker.width])) return std::nullopt;
  return marker;
}

struct Container {
  bool quote = false;
  std::size_t indent = 0;  // a list item's content column, from where its parent's content starts
  // A blank line with too little indentation keeps a list item open only once this is set, so an
  // item begun by a lone marker ends there.
  bool has_content = false;
};

enum class Leaf { none, paragraph, fence, indented, html };

// Carries the state from one line to the next. run() moves the results out, so one object serves
// one body; `lines` is only referenced and must outlive it.
class BlockScanner {
 public:
  explicit BlockScanner(const std::vector<std::string_view>& lines) : lines_(lines), out_(lines.size()) {}

  std::vector<ScannedLine> run() {
    for (std::size_t i = 0; i < lines_.size(); ++i) line(i);
    return std::move(out_);
  }

 private:
  // The containers this line did not continue end, and with them the open leaf.
  void close_unmatched(std::size_t matched) {
    if (matched < open_.size()) {
      open_.resize(matched);
      leaf_ = Leaf::none;
    }
  }

  // A new block starts: the containers not continued and the open leaf end.
  void begin_block(std::size_t matched) {
    close_unmatched(matched);
    leaf_ = Leaf::none;
  }

  void line(std::size_t i) {
    ScannedLine& scanned = out_[i];
    Cursor cur{lines_[i]};
    // Only pos moves, so columns still count from 0 after the mark.
    if (i == 0 && cur.line.starts_with(byte_order_mark)) cur.pos = byte_order_mark.size();

    std::size_t matched = 0;
    std::size_t first = 0;
    // Goes from the outermost container inwards, each taking its part of the line before the next
    // is asked. The first that does not fit ends the walk, but nothing is closed yet, since the
    // line may still continue a paragraph lazily.
    for (; matched < open_.size(); ++matched) {
      Container& box = open_[matched];
      const std::size_t indent = cur.indent(first);
      const bool blank = first == cur.line.size();
      if (box.quote) {
        if (indent > 3 || blank || cur.line[first] != '>') break;
        take_quote_marker(cur, first);
        scanned.quoted = true;
      } else if (indent >= box.indent) {
        cur.take_columns(box.indent);
      } else if (blank && box.has_content) {
        cur.take_to(first);
      } else {
        break;
      }
    }
    const bool all_matched = matched == open_.size();

    // Has to come before the search for new blocks, as "#" or ">" inside a fence is code. A fence
    // cannot go on lazily: with a container unmatched, the line is read afresh below.
    if (all_matched && leaf_ == Leaf::fence) {
      scanned.kind = LineKind::code;
      const std::size_t indent = cur.indent(first);
      if (indent <= 3 && closes_fence(cur.line.substr(first), fence_)) leaf_ = Leaf::none;
      mark_content();
      return;
    }
    if (all_matched && leaf_ == Leaf::html) {
      cur.indent(first);
      // Kinds from 6 up end at a blank line; the others may contain one and end by their own
      // closing text.
      if (html_kind_ >= 6 && first == cur.line.size()) {
        scanned.kind = LineKind::blank;
        leaf_ = Leaf::none;
        return;
      }
      scanned.kind = LineKind::html;
      if (html_block_ends(html_kind_, cur.line.substr(cur.pos))) leaf_ = Leaf::none;
      mark_content();
      return;
    }

    // After "> a", a line "b" may join the paragraph although its ">" is missing. A line "---"
    // there is no underline, as that needs every container matched; it becomes a thematic break.
    bool maybe_lazy = leaf_ == Leaf::paragraph;
    bool in_paragraph = all_matched && leaf_ == Leaf::paragraph;
    bool opened = false;  // a new container or leaf started on this line
    // A round that opens a container is followed by another on what stands after its marker, so ">
    // - a" takes three.
    for (;;) {
      const std::size_t indent = cur.indent(first);
      const bool blank = first == cur.line.size();
      const std::string_view rest = cur.line.substr(first);
      if (indent >= 4) {
        // Indentation cannot interrupt a paragraph: after "a", a line "    b" is text joined to
        // it, not code.
        if (!maybe_lazy && !blank) {
          close_unmatched(matched);
          leaf_ = Leaf::indented;
          scanned.kind = LineKind::code;
          mark_content();
          return;
        }
        break;
      }
      if (blank) break;
      if (rest[0] == '>') {
        begin_block(matched);
        open_.push_back({.quote = true});
        matched = open_.size();
        in_paragraph = false;
        maybe_lazy = false;
        take_quote_marker(cur, first);
        scanned.quoted = true;
        opened = true;
        continue;
      }
      if (auto atx = atx_heading(rest)) {
        begin_block(matched);
        scanned.content = first;
        if (open_.empty()) {
          scanned.kind = LineKind::heading;
          scanned.level = atx->level;
          scanned.heading_text = std::move(atx->text);
        } else {
          scanned.kind = LineKind::text;
        }
        mark_content();
        return;
      }
      if (auto fence = opens_fence(rest)) {
        begin_block(matched);
        leaf_ = Leaf::fence;
        fence_ = *fence;
        scanned.kind = LineKind::code;
        mark_content();
        return;
      }
      // A result of 0 is no block. One that ends on its own first line leaves no leaf open.
      if (const int kind = html_block_start(rest, maybe_lazy)) {
        begin_block(matched);
        scanned.kind = LineKind::html;
        html_kind_ = kind;
        leaf_ = html_block_ends(kind, rest) ? Leaf::none : Leaf::html;
        mark_content();
        return;
      }
      // Tried before thematic breaks and list markers, since "---" or "-" below a paragraph is its
      // underline.
      if (in_paragraph) {
        if (const int level = underline_level(rest)) {
          setext(i, level);
          scanned.kind = LineKind::underline;
          leaf_ = Leaf::none;
          return;
        }
      }
      // Tried before list markers, or "* * *" would open nested items.
      if (thematic_break(rest)) {
        begin_block(matched);
        scanned.kind = LineKind::underline;
        return;
      }
      if (auto marker = list_marker(rest)) {
        const std::string_view after = rest.substr(marker->width);
        const bool empty = only_spaces(after);
        // Inside a paragraph a line such as "14. b" or a bare "*" stays text. The next item of a
        // list is not held to this: its lesser indentation leaves the item above unmatched, so
        // in_paragraph is false.
        if (in_paragraph && (empty || (marker->ordered && !marker->starts_at_one))) break;
        begin_block(matched);
        Cursor probe = cur;
        probe.take_to(first);
        probe.pos += marker->width;
        probe.col += marker->width;
        std::size_t content_first = 0;
        std::size_t spaces = probe.indent(content_first);
        // For "1.  a" the content column is 0 + 2 + 2 = 4. With more than four columns of space
        // only one belongs to the marker: "-     a" gives 2, and the four left over make the
        // content indented code.
        if (empty || spaces > 4) spaces = 1;
        const std::size_t columns = indent + marker->width + spaces;
        cur = probe;
        cur.take_columns(spaces);
        if (!open_.empty()) open_.back().has_content = true;
        open_.push_back({.quote = false, .indent = columns});
        matched = open_.size();
        in_paragraph = false;
        maybe_lazy = false;
        scanned.list_item = true;
        opened = true;
        continue;
      }
      break;
    }

    cur.indent(first);
    if (first == cur.line.size() || uc::trim_start(cur.line.substr(first)).empty()) {
      // A line holding only a container's marker is no blank line, yet holds no text.
      scanned.kind = uc::trim_start(cur.line).empty() ? LineKind::blank : LineKind::text;
      scanned.content = cur.line.size();
      // A blank line ends a paragraph even in a container that goes on, so later text cannot join
      // it.
      close_unmatched(matched);
      if (leaf_ != Leaf::indented) leaf_ = Leaf::none;
      return;
    }
    scanned.kind = LineKind::text;
    scanned.content = first;
    if (!opened && maybe_lazy) {
      // A paragraph's continuation, lazily without some of its containers' markers.
      scanned.joined = true;
      mark_content();
      return;
    }
    begin_block(matched);
    leaf_ = Leaf::paragraph;
    paragraph_start_ = i;
    mark_content();
  }

  // `first` is the place of the ">". At most one column after it belongs to the marker; a tab
  // gives up just that column and the rest counts as indentation.
  static void take_quote_marker(Cursor& cur, std::size_t first) {
    cur.take_to(first);
    ++cur.pos;
    ++cur.col;
    if (cur.pos < cur.line.size() && cur.line[cur.pos] == ' ') {
      ++cur.pos;
      ++cur.col;
    } else if (cur.pos < cur.line.size() && cur.line[cur.pos] == '\t') {
      cur.take_columns(1);
    }
  }

  void mark_content() {
    for (Container& box : open_) box.has_content = true;
  }

  // The paragraph above the underline becomes a heading, its lines' text joined; in a block
  // quote or a list item it stays text, as a heading there is none of the page's.
  void setext(std::size_t underline, int level) {
    if (!open_.empty()) return;
    std::string text;
    // Each line's own content offset drops its indentation: "a", "b", "===" makes both lines level
    // 1 headings and stores "a b" with the first.
    for (std::size_t k = paragraph_start_; k < underline; ++k) {
      out_[k].kind = LineKind::heading;
      out_[k].level = static_cast<std::uint8_t>(level);
      const std::string_view part = uc::trim(lines_[k].substr(out_[k].content));
      if (!text.empty() && !part.empty()) text += ' ';
      text.append(part);
    }
    out_[paragraph_start_].heading_text = std::move(text);
  }

  const std::vector<std::string_view>& lines_;
  std::vector<ScannedLine> out_;
  std::vector<Container> open_;
  Leaf leaf_ = Leaf::none;
  Fence fence_;
  int html_kind_ = 0;
  std::size_t paragraph_start_ = 0;
};

}  // namespace

// Spaces before a ">" count only when it is there, since `at` moves past complete markers alone:
// "> >  a" gives 4 and leaves one space to the text.
std::size_t quote_prefix_length(std::string_view line) {
  std::size_t at = 0;
  for (;;) {
    std::size_t i = at;
    std::size_t spaces = 0;
    while (spaces < 3 && i < line.size() && line[i] == ' ') {
      ++i;
      ++spaces;
    }
    if (i >= line.size() || line[i] != '>') return at;
    ++i;
    if (i < line.size() && line[i] == ' ') ++i;
    at = i;
  }
}

std::vector<ScannedLine> scan_lines(const std::vector<std::string_view>& lines) { return BlockScanner(lines).run(); }

}  // namespace nimbrel::markdown
