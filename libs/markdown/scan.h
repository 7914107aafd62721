#pragma once
// A page's body read as CommonMark reads its blocks: block quotes and list items with the
// code, HTML, headings and paragraphs inside them, and within paragraphs and headings the
// code spans, inline HTML, escapes and links, so that headings, links, tags and tasks are
// found where a reader of the page sees them and nowhere else.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::markdown {

enum class LineKind {
  blank,      // only white space, outside a fence
  code,       // fenced (fence lines included) or indented code, in a container or not
  html,       // a line of an HTML block
  heading,    // an ATX heading, or a paragraph line above a setext underline
  underline,  // a setext underline or a thematic break
  text,       // a paragraph line, or a heading inside a block quote or list item
};

struct ScannedLine {
  LineKind kind = LineKind::text;
  std::uint8_t level = 0;                   // 1 to 6 for headings
  std::optional<std::string> heading_text;  // on the first line of each heading outside containers
  bool list_item = false;                   // opens a list item
  bool quoted = false;                      // inside a block quote
  bool joined = false;                      // continues the paragraph of the line above
  std::size_t content = 0;                  // where the line's text starts, after markers and indentation
};

inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// One result per line, in order. The lines are a page's body, without front matter; a
// byte-order mark before the first line is no text.
std::vector<ScannedLine> scan_lines(const std::vector<std::string_view>& lines);

// Where a Markdown link's destination is written: an inline link's or a link reference
// definition's. Offsets are bytes of the body line `line` (0-based); `angle` when the
// destination stands inside "<" and ">".
struct LinkDestination {
  std::size_t line = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  bool angle = false;
};

// The body as links and tags see it: per line, the text with code spans, inline HTML,
// autolinks, escaped characters and link reference definitions overwritten by spaces
// byte for byte (none when nothing on the line is hidden), and the Markdown link
// destinations in order. Only heading and text lines are readable.
struct ReadableBody {
  std::vector<ScannedLine> lines;
  std::vector<std::optional<std::string>> masked;
  std::vector<LinkDestination> destinations;

  bool readable(std::size_t i) const { return lines[i].kind == LineKind::heading || lines[i].kind == LineKind::text; }
};

// `code_spans`, when given, receives each code span's content as CommonMark gives it.
ReadableBody read_body(const std::vector<std::string_view>& lines, std::vector<std::string>* code_spans = nullptr);

// One line's text with its code spans, inline HTML, autolinks and escaped characters
// overwritten by spaces, as read_body hides them within a paragraph.
std::string hide_inline_markup(std::string_view line);

// The number of bytes of block-quote markers at the start of a line: repeatedly up to
// three spaces, ">" and one optional space.
std::size_t quote_prefix_length(std::string_view line);

// Where the next wiki link's "[[" stands at or after `from` (npos when none): in "[[[Page]]"
// the link is the last two brackets' ("![[[Page]]](x.png)" is an image of that text).
std::size_t wiki_link_open(std::string_view line, std::size_t from);

// CommonMark's ASCII punctuation, which a backslash escapes.
bool is_ascii_punctuation(char c);

// Backslash escapes resolved, as a link destination is read.
std::string unescape_backslashes(std::string_view text);

}  // namespace nimbrel::markdown
