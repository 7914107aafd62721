/*
 * Recognises raw HTML by hand-written scans that keep no state between calls. The scanning helpers
 * take an offset and return the one just past what they matched; 0 can mean "no match" because a
 * match ends after at least one byte. Inline reading picks its helper by the byte after "<". Block
 * reading tries the kinds in ascending order, so an earlier kind wins, and the kind it returns is
 * what the end test must be given for later lines.
 */
#include "libs/markdown/html_syntax.h"

#include <array>
#include <string>

namespace nimbrel::markdown {
namespace {

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` must be in lower case, since only the text is folded. `at` may not lie past the end of
// the text, or the unsigned subtraction wraps.
bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

bool contains_nocase(std::string_view text, std::string_view word) {
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (starts_with_nocase(text, at, word)) return true;
  }
  return false;
}

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && html_space(text[i])) ++i;
  return i;
}

std::size_t tag_name_end(std::string_view text, std::size_t i) {
  if (i >= text.size() || !letter(text[i])) return 0;
  ++i;
  while (i < text.size() && (letter(text[i]) || digit(text[i]) || text[i] == '-')) ++i;
  return i;
}

// The end of an open tag whose name starts at `i` (after "<"), or 0.
std::size_t open_tag_end(std::string_view text, std::size_t i) {
  i = tag_name_end(text, i);
  if (i == 0) return 0;
  // Each turn reads one attribute, until ">" or "/>" ends the tag. In "<a b=c d>" the name ends at
  // 2, the first attribute at 6 and the second at 8, where ">" gives 9.
  for (;;) {
    const std::size_t spaced = skip_space(text, i);
    if (spaced >= text.size()) return 0;
    if (text[spaced] == '>') return spaced + 1;
    if (text[spaced] == '/') return spaced + 1 < text.size() && text[spaced + 1] == '>' ? spaced + 2 : 0;
    if (spaced == i) return 0;  // an attribute needs white space before it
    std::size_t a = spaced;
    const char first = text[a];
    if (!letter(first) && first != '_' && first != ':') return 0;
    ++a;
    while (a < text.size() && (letter(text[a]) || digit(text[a]) || std::string_view("_.:-").find(text[a]) != std::string_view::npos)) ++a;
    // Set to the end of the name, not past the spaces looked over for "=": in "<a b c>" the space
    // after "b" must still count as the one before "c".
    i = a;
    const std::size_t eq = skip_space(text, a);
    if (eq < text.size() && text[eq] == '=') {
      std::size_t v = skip_space(text, eq + 1);
      if (v >= text.size()) return 0;
      if (text[v] == '"' || text[v] == '\'') {
        // A quoted value runs to the same quote character and may hold ">" and line ends, so "<a
        // b='>'>" ends at its second ">".
        const std::size_t close = text.find(text[v], v + 1);
        if (close == std::string_view::npos) return 0;
        i = close + 1;
      } else {
        const std::size_t from = v;
        while (v < text.size() && !html_space(text[v]) && std::string_view("\"'=<>`").find(text[v]) == std::string_view::npos) ++v;
        // An unquoted value may not be empty, which refuses "<a b=>".
        if (v == from) return 0;
        i = v;
      }
    }
  }
}

std::size_t closing_tag_end(std::string_view text, std::size_t i) {
  i = tag_name_end(text, i);
  if (i == 0) return 0;
  i = skip_space(text, i);
  return i < text.size() && text[i] == '>' ? i + 1 : 0;
}

std::size_t after(std::string_view text, std::size_t from, std::string_view end) {
  const std::size_t at = text.find(end, from);
  return at == std::string_view::npos ? 0 : at + end.size();
}

std::size_t autolink_end(std::string_view text, std::size_t at) {
  // "<scheme:...>": a scheme of 2 to 32 characters, then no space, "<" or ">" before ">".
  std::size_t i = at + 1;
  if (i < text.size() && letter(text[i])) {
    std::size_t s = i + 1;
    // The scan may take one character more than a scheme allows, so that a scheme of 33 is seen as
    // too long below. "<ab:c>" stops at 3 with length 2 and returns 6.
    while (s < text.size() && s - i < 33 &&
           (letter(text[s]) || digit(text[s]) || text[s] == '+' || text[s] == '.' || text[s] == '-')) {
      ++s;
    }
    if (s < text.size() && text[s] == ':' && s - i >= 2 && s - i <= 32) {
      for (std::size_t e = s + 1; e < text.size(); ++e) {
        const auto c = static_cast<unsigned char>(text[e]);
        if (c == '>') return e + 1;
        if (c <= 0x20 || c == '<') break;
      }
    }
  }
  // "<local@domain>"
  constexpr std::string_view local_extra = ".!#$%&'*+/=?^_`{|}~-";
  // The address form starts over from the first character after "<", whatever the scheme attempt
  // got through.
  std::size_t e = i;
  while (e < text.size() && (letter(text[e]) || digit(text[e]) || local_extra.find(text[e]) != std::string_view::npos)) ++e;
  if (e == i || e >= text.size() || text[e] != '@') return 0;
  ++e;
  // One domain label a turn, 1 to 63 characters with no hyphen at either end. A 64th character is
  // neither "." nor ">", so a longer label gives 0, as does the empty one in "a@b..c".
  for (;;) {
    const std::size_t label = e;
    while (e < text.size() && e - label < 63 && (letter(text[e]) || digit(text[e]) || text[e] == '-')) ++e;
    if (e == label || text[label] == '-' || text[e - 1] == '-') return 0;
    if (e < text.size() && text[e] == '.') {
      ++e;
      continue;
    }
    return e < text.size() && text[e] == '>' ? e + 1 : 0;
  }
}

constexpr std::array<std::string_view, 62> block_names = {
    "address", "article", "aside", "base", "basefont", "blockquote", "body", "caption", "center", "col", "colgroup",
    "dd", "details", "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "frame",
    "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hr", "html", "iframe", "legend", "li", "link",
    "main", "menu", "menuitem", "nav", "noframes", "ol", "optgroup", "option", "p", "param", "section", "source",
    "summary", "table", "tbody", "td", "tfoot", "th", "thead", "title", "tr", "track", "ul"};

constexpr std::array<std::string_view, 4> raw_names = {"script", "pre", "style", "textarea"};

}  // namespace

std::size_t inline_html_end(std::string_view text, std::size_t at) {
  const std::size_t i = at + 1;
  if (i >= text.size()) return 0;
  const char c = text[i];
  if (letter(c)) {
    if (const std::size_t end = open_tag_end(text, i)) return end;
    return autolink_end(text, at);
  }
  if (c == '/') return closing_tag_end(text, i + 1);
  if (c == '?') return after(text, i + 1, "?>");
  if (c == '!') {
    if (text.substr(i).starts_with("!--")) {
      const std::size_t body = i + 3;
      const std::string_view rest = text.substr(body);
      if (rest.starts_with(">") || rest.starts_with("->")) return 0;
      // The first "--" in the body has to be the one of "-->", so "<!-- a -- b -->" gives 0.
      const std::size_t dashes = text.find("--", body);
      return dashes != std::string_view::npos && dashes + 2 < text.size() && text[dashes + 2] == '>' ? dashes + 3 : 0;
    }
    if (text.substr(i).starts_with("![CDATA[")) return after(text, i + 8, "]]>");
    if (i + 1 < text.size() && letter(text[i + 1])) return after(text, i + 2, ">");
    return 0;
  }
  return autolink_end(text, at);
}

int html_block_start(std::string_view text, bool after_paragraph) {
  if (text.empty() || text[0] != '<') return 0;
  for (std::string_view name : raw_names) {
    if (starts_with_nocase(text, 1, name)) {
      const std::size_t e = 1 + name.size();
      // The name must end here, or "<prefix>" would pass for "<pre".
      if (e == text.size() || html_space(text[e]) || text[e] == '>') return 1;
    }
  }
  if (text.starts_with("<!--")) return 2;
  if (text.starts_with("<?")) return 3;
  if (text.size() > 2 && text[1] == '!' && letter(text[2])) return 4;
  if (text.starts_with("<![CDATA[")) return 5;
  const std::size_t name_at = text.size() > 1 && text[1] == '/' ? 2 : 1;
  const std::size_t name_end = tag_name_end(text, name_at);
  if (name_end != 0) {
    std::string name;
    for (std::size_t k = name_at; k < name_end; ++k) name += lower(text[k]);
    for (std::string_view block : block_names) {
      // `name` is already in lower case, and the comparison is of whole names.
      if (name != block) continue;
      const std::string_view rest = text.substr(name_end);
      if (rest.empty() || html_space(rest[0]) || rest[0] == '>' || rest.starts_with("/>")) return 6;
    }
  }
  // The kinds above may interrupt a paragraph, so this test has to stay below them. Without a tag
  // name there is nothing for kind 7 to match.
  if (after_paragraph || name_end == 0) return 0;
  const std::size_t end = name_at == 2 ? closing_tag_end(text, 2) : open_tag_end(text, 1);
  if (end == 0) return 0;
  if (name_at == 1) {
    for (std::string_view raw : raw_names) {
      // Reached by forms such as "<pre/>", where the "/" kept it from kind 1. The length check
      // makes this a match of the whole name; closing tags are not held back.
      if (name_end - 1 == raw.size() && starts_with_nocase(text, 1, raw)) return 0;
    }
  }
  // Kind 7 needs the tag alone on its line: "<b>" gives 7, "<b>x" gives 0.
  for (std::size_t k = end; k < text.size(); ++k) {
    if (text[k] != ' ' && text[k] != '\t') return 0;
  }
  return 7;
}

// Kind 1 ends at any of the four closing tags, not just the one that matches its opener. Kinds 6
// and 7 give false for every line, so the caller has to end those by another rule.
bool html_block_ends(int kind, std::string_view line) {
  switch (kind) {
    case 1:
      return contains_nocase(line, "</script>") || contains_nocase(line, "</pre>") || contains_nocase(line, "</style>") ||
             contains_nocase(line, "</textarea>");
    case 2: return line.find("-->") != std::string_view::npos;
    case 3: return line.find("?>") != std::string_view::npos;
    case 4: return line.find('>') != std::string_view::npos;
    case 5: return line.find("]]>") != std::string_view::npos;
    default: return false;
  }
}

}  // namespace nimbrel::markdown
