#include "platform/html/tag_sets.h"
#include "platform/html/markdown.h"

#include <algorithm>
#include <cmath>

namespace nimbrel::html {

namespace {

using detail::one_of;


bool is_block(const Node& n) {
  return n.is_element() &&
         one_of(n.tag, {"address", "article", "aside", "audio", "blockquote", "body", "canvas", "center", "dd", "dir",
                        "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "frameset", "h1", "h2",
                        "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "html", "isindex", "li", "main", "menu", "nav",
                        "noframes", "noscript", "ol", "output", "p", "pre", "section", "table", "tbody", "td", "tfoot",
                        "th", "thead", "tr", "ul"});
}

bool is_void(const Node& n) {
  return n.is_element() && one_of(n.tag, {"area", "base", "br", "col", "command", "embed", "hr", "img", "input",
                                          "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

bool dropped(const Node& n) {
  return n.is_element() && one_of(n.tag, {"script", "style", "noscript", "template", "iframe", "object", "embed",
                                          "input", "select", "textarea", "button", "option", "optgroup", "datalist",
                                          "frame", "frameset", "applet", "head", "title", "meta", "link", "base"});
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The length of the white-space character at `at` (0 when there is none), for the set of the
// common converter's "\s": ASCII white space, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000 and U+FEFF.
std::size_t space_at(std::string_view s, std::size_t at) {
  if (at >= s.size()) return 0;
  const auto b = [&](std::size_t k) { return at + k < s.size() ? static_cast<unsigned char>(s[at + k]) : 0u; };
  const unsigned c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && b(1) == 0xA0) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) return 3;
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  if (c == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return 3;
  return 0;
}

// The length of the white-space character that ends just before `end`, not reaching below
// `floor`; 0 when there is none.
std::size_t space_before(std::string_view s, std::size_t end, std::size_t floor) {
  for (std::size_t n = 1; n <= 3 && n <= end - floor; ++n) {
    if (space_at(s, end - n) == n) return n;
  }
  return 0;
}

bool all_space(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t n = space_at(s, at);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

bool is_heading(const Node& n) {
  return n.is_element() && n.tag.size() == 2 && n.tag[0] == 'h' && n.tag[1] >= '1' && n.tag[1] <= '6';
}

// A heading's link to itself, shown as a pilcrow or a link sign beside it.
bool is_permalink(const Node& a) {
  std::string text = a.text_content();
  std::size_t b = 0, e = text.size();
  while (std::size_t n = space_at(text, b)) b += n;
  while (std::size_t n = space_before(text, e, b)) e -= n;
  const std::string_view sign = std::string_view(text).substr(b, e - b);
  return sign == "\u00B6" || sign == "\U0001F517" || sign == "\U0001F517\uFE0F";
}

void drop_unwanted(Node& root, bool in_heading = false) {
  in_heading = in_heading || is_heading(root);
  for (std::size_t i = 0; i < root.children.size();) {
    Node& c = *root.children[i];
    if (c.kind == Node::Kind::comment || dropped(c) || (in_heading && c.is("a") && is_permalink(c))) {
      root.children.erase(root.children.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    drop_unwanted(c, in_heading);
    ++i;
  }
}

// The next node of the walk that collapses white space; pre is passed over whole.
Node* walk_next(Node* prev, Node* current) {
  if ((prev != nullptr && prev->parent == current) || current->is("pre")) {
    Node* s = current->next_sibling();
    return s != nullptr ? s : current->parent;
  }
  if (!current->children.empty()) return current->children.front().get();
  Node* s = current->next_sibling();
  return s != nullptr ? s : current->parent;
}

void strip_trailing_space(Node* text) {
  if (text != nullptr && !text->text.empty() && text->text.back() == ' ') text->text.pop_back();
}

void collapse_whitespace(Node& root) {
  if (root.children.empty() || root.is("pre")) return;
  Node* prev_text = nullptr;
  bool keep_leading = false;
  Node* prev = nullptr;
  Node* node = walk_next(prev, &root);
  while (node != &root) {
    if (node->is_text()) {
      std::string text;
      for (char c : node->text) {
        if (ascii_space(c)) {
          if (text.empty() || text.back() != ' ') text += ' ';
        } else {
          text += c;
        }
      }
      if ((prev_text == nullptr || (!prev_text->text.empty() && prev_text->text.back() == ' ')) && !keep_leading &&
          !text.empty() && text.front() == ' ') {
        text.erase(0, 1);
      }
      if (text.empty()) {
        // As the walk does everywhere: from a removed node on to its next sibling, or up.
        Node* next = node->next_sibling();
        if (next == nullptr) next = node->parent;
        node->detach();
        node = next;
        continue;
      }
      node->text = std::move(text);
      prev_text = node;
    } else if (node->is_element()) {
      if (is_block(*node) || node->is("br")) {
        strip_trailing_space(prev_text);
        prev_text = nullptr;
        keep_leading = false;
      } else if (is_void(*node) || node->is("pre")) {
        prev_text = nullptr;
        keep_leading = true;
      } else if (prev_text != nullptr) {
        keep_leading = false;
      }
    }
    Node* next = walk_next(prev, node);
    prev = node;
    node = next;
  }
  if (prev_text != nullptr) {
    strip_trailing_space(prev_text);
    if (prev_text->text.empty()) prev_text->detach();
  }
}

std::string escape_text(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '*' || c == '`' || c == '[' || c == ']' || c == '_' || c == '<') out += '\\';
    out += c;
  }
  // The escapes that apply only at the start of the text: "-", "+ ", "~~~", ">", "=", "# " to
  // "###### ", and "1. " (before its full stop).
  if (out.starts_with("-")) out.insert(0, "\\");
  else if (out.starts_with("+ ")) out.insert(0, "\\");
  else if (out.starts_with("~~~")) out.insert(0, "\\");
  else if (out.starts_with(">")) out.insert(0, "\\");
  if (out.starts_with("=")) out.insert(0, "\\");
  std::size_t hashes = 0;
  while (hashes < out.size() && out[hashes] == '#') ++hashes;
  if (hashes >= 1 && hashes <= 6 && hashes < out.size() && out[hashes] == ' ') out.insert(0, "\\");
  std::size_t digits = 0;
  while (digits < out.size() && out[digits] >= '0' && out[digits] <= '9') ++digits;
  if (digits > 0 && out.compare(digits, 2, ". ") == 0) out.insert(digits, "\\");
  return out;
}

bool has_void_or_meaningful(const Node& n) {
  for (const Node* d : n.descendants()) {
    if (is_void(*d) || one_of(d->tag, {"a", "table", "thead", "tbody", "tfoot", "th", "td", "iframe", "script", "audio", "video"})) {
      return true;
    }
  }
  return false;
}

bool is_blank(const Node& n) {
  if (is_void(n) || one_of(n.tag, {"a", "table", "thead", "tbody", "tfoot", "th", "td", "iframe", "script", "audio", "video"})) {
    return false;
  }
  const std::string text = n.text_content();
  if (!all_space(text)) return false;
  return !has_void_or_meaningful(n);
}

std::string trim_newlines_end(const std::string& s) {
  std::size_t e = s.size();
  while (e > 0 && s[e - 1] == '\n') --e;
  return s.substr(0, e);
}

std::string join(const std::string& output, const std::string& replacement) {
  const std::string s1 = trim_newlines_end(output);
  std::size_t lead = 0;
  while (lead < replacement.size() && replacement[lead] == '\n') ++lead;
  const std::size_t newlines = std::max(output.size() - s1.size(), lead);
  return s1 + std::string(std::min<std::size_t>(newlines, 2), '\n') + replacement.substr(lead);
}

bool in_code(const Node& n) {
  for (const Node* p = &n; p != nullptr; p = p->parent) {
    if (p->is("code")) return true;
  }
  return false;
}

struct Edges {
  std::string leading, leading_ascii, leading_other, trailing, trailing_other, trailing_ascii;
};

Edges edge_whitespace(const std::string& s) {
  // Leading: ASCII spaces, then other white space; trailing mirrored.
  Edges e;
  std::size_t i = 0;
  while (i < s.size() && ascii_space(s[i])) ++i;
  e.leading_ascii = s.substr(0, i);
  std::size_t j = i;
  while (std::size_t n = space_at(s, j)) j += n;
  e.leading_other = s.substr(i, j - i);
  e.leading = s.substr(0, j);
  if (j == s.size()) return e;  // all white space: the leading part took it
  std::size_t k = s.size();
  while (k > j && ascii_space(s[k - 1])) --k;
  e.trailing_ascii = s.substr(k);
  std::size_t m = k;
  while (std::size_t n = space_before(s, m, j)) m -= n;
  e.trailing_other = s.substr(m, k - m);
  e.trailing = s.substr(m);
  return e;
}

bool flanked(const Node& n, bool left) {
  const Node* sibling = left ? n.previous_sibling() : n.next_sibling();
  if (sibling == nullptr) return false;
  std::string text;
  if (sibling->is_text()) text = sibling->text;
  else if (sibling->is_element() && !is_block(*sibling)) text = sibling->text_content();
  else return false;
  return left ? (!text.empty() && text.back() == ' ') : (!text.empty() && text.front() == ' ');
}

bool safe_target(std::string_view target, bool link) {
  std::string lower;
  for (char c : target.substr(0, std::min<std::size_t>(target.size(), 8))) {
    lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return lower.starts_with("http://") || lower.starts_with("https://") || (link && lower.starts_with("mailto:"));
}

std::string clean_attribute(std::string_view value) {
  // A line feed and all the white space after it become one line feed.
  std::string out;
  for (std::size_t i = 0; i < value.size();) {
    if (value[i] != '\n') {
      out += value[i++];
      continue;
    }
    while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r'))) ++i;
    out += '\n';
  }
  return out;
}

// A link destination as written. A page's target may hold white space, line breaks and markup;
// written bare they would end the link and become lines of their own (a task, a heading, raw
// HTML), so white space, control characters and what could open markup are percent-encoded.
// Balanced parentheses are fine in Markdown and stay, as the common converter leaves them;
// unbalanced ones are escaped so that the target cannot end early.
std::string write_target(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c >= 0x80 ? space_at(s, i) : 0;
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '`' || c == '\\' || c == '"') n = 1;
    if (n == 0) {
      encoded += s[i++];
      continue;
    }
    for (; n > 0; --n, ++i) {
      const auto b = static_cast<unsigned char>(s[i]);
      encoded += '%';
      encoded += hex[b >> 4];
      encoded += hex[b & 15];
    }
  }
  int depth = 0;
  bool balanced = true;
  for (char c : encoded) {
    if (c == '(') ++depth;
    if (c == ')' && --depth < 0) balanced = false;
  }
  if (balanced && depth == 0) return encoded;
  std::string out;
  for (char c : encoded) {
    if (c == '(' || c == ')') out += '\\';
    out += c;
  }
  return out;
}

// An attribute written inside a link (a title, an image's alt text) on one line: a line break
// there would let a line of the page's choosing start a block of its own.
std::string one_line(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7F) {
      if (out.empty() || out.back() != ' ') out += ' ';
      ++i;
      continue;
    }
    out += value[i++];
  }
  return out;
}

// The quoted title of a link or image; a quotation mark inside is escaped, so that it cannot end
// the title (the common converter leaves it bare).
std::string link_title(std::string_view title) {
  if (title.empty()) return {};
  std::string quoted = " \"";
  for (char c : one_line(title)) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// An image's alt text between its brackets: only what could close them or start markup is
// escaped.
std::string escape_alt(std::string_view alt) {
  std::string out;
  for (char c : one_line(alt)) {
    if (c == '\\' || c == '[' || c == ']' || c == '<') out += '\\';
    out += c;
  }
  return out;
}

std::string trim_all(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (std::size_t n = space_at(s, b)) b += n;
  while (std::size_t n = space_before(s, e, b)) e -= n;
  return s.substr(b, e - b);
}

std::string process(const Node& parent);

std::string replacement(const Node& n, std::string content) {
  const std::string& t = n.tag;
  if (t == "p") return "\n\n" + content + "\n\n";
  if (t == "br") return "  \n";
  if (t.size() == 2 && t[0] == 'h' && t[1] >= '1' && t[1] <= '6') {
    return "\n\n" + std::string(static_cast<std::size_t>(t[1] - '0'), '#') + " " + content + "\n\n";
  }
  if (t == "blockquote") {
    std::size_t b = 0, e = content.size();
    while (b < e && content[b] == '\n') ++b;
    while (e > b && content[e - 1] == '\n') --e;
    std::string inner = content.substr(b, e - b), quoted = "> ";
    for (char c : inner) {
      quoted += c;
      if (c == '\n') quoted += "> ";
    }
    return "\n\n" + quoted + "\n\n";
  }
  if (t == "ul" || t == "ol") {
    const Node* p = n.parent;
    if (p != nullptr && p->is("li")) {
      const Node* last = nullptr;
      for (const auto& c : p->children) {
        if (c->is_element()) last = c.get();
      }
      if (last == &n) return "\n" + content;
    }
    return "\n\n" + content + "\n\n";
  }
  if (t == "li") {
    std::size_t b = 0;
    while (b < content.size() && content[b] == '\n') ++b;
    content.erase(0, b);
    std::size_t e = content.size();
    while (e > 0 && content[e - 1] == '\n') --e;
    if (e < content.size()) content = content.substr(0, e) + "\n";
    std::string indented;
    for (char c : content) {
      indented += c;
      if (c == '\n') indented += "    ";
    }
    std::string prefix = "*   ";
    if (n.parent != nullptr && n.parent->is("ol")) {
      std::size_t index = 0;
      for (const auto& c : n.parent->children) {
        if (c.get() == &n) break;
        index += c->is_element();
      }
      long number = static_cast<long>(index) + 1;
      if (auto start = n.parent->attribute("start")) {
        // strtol's end pointer points into this copy, so the copy must outlive the check.
        const std::string digits(*start);
        char* end = nullptr;
        const long s = std::strtol(digits.c_str(), &end, 10);
        if (end != nullptr && *end == '\0' && !digits.empty()) number = s + static_cast<long>(index);
      }
      prefix = std::to_string(number) + ".  ";
    }
    const bool ends_newline = !indented.empty() && indented.back() == '\n';
    return prefix + indented + (n.next_sibling() != nullptr && !ends_newline ? "\n" : "");
  }
  if (t == "hr") return "\n\n* * *\n\n";
  if (t == "a") {
    const auto href = n.attribute("href");
    if (!href || href->empty()) return content;
    if (!safe_target(*href, true)) return content;
    const std::string title = link_title(clean_attribute(n.attribute("title").value_or("")));
    return "[" + content + "](" + write_target(*href) + title + ")";
  }
  if (t == "em" || t == "i") return trim_all(content).empty() ? std::string() : "_" + content + "_";
  if (t == "strong" || t == "b") return trim_all(content).empty() ? std::string() : "**" + content + "**";
  if (t == "code" && !(n.parent != nullptr && n.parent->is("pre") && n.previous_sibling() == nullptr && n.next_sibling() == nullptr)) {
    if (content.empty()) return content;
    std::string flat;
    for (std::size_t i = 0; i < content.size(); ++i) {
      if (content[i] == '\r') {
        flat += ' ';
        if (i + 1 < content.size() && content[i + 1] == '\n') ++i;
      } else {
        flat += content[i] == '\n' ? ' ' : content[i];
      }
    }
    // A space inside the delimiters when the code starts or ends with a backtick, or starts and
    // ends with a space around something else.
    const bool padded = flat.size() >= 2 && flat.front() == ' ' && flat.back() == ' ' &&
                        flat.find_first_not_of(' ') != std::string::npos;
    const std::string extra = flat.front() == '`' || flat.back() == '`' || padded ? " " : "";
    std::string delimiter = "`";
    for (;;) {
      bool found = false;
      for (std::size_t i = 0; i < flat.size();) {
        if (flat[i] != '`') {
          ++i;
          continue;
        }
        std::size_t j = i;
        while (j < flat.size() && flat[j] == '`') ++j;
        found = found || j - i == delimiter.size();
        i = j;
      }
      if (!found) break;
      delimiter += '`';
    }
    return delimiter + extra + flat + extra + delimiter;
  }
  if (t == "img") {
    const std::string alt = clean_attribute(n.attribute("alt").value_or(""));
    const std::string src(n.attribute("src").value_or(""));
    if (src.empty()) return {};
    if (!safe_target(src, false)) return escape_text(one_line(alt));  // alt text alone, as text
    const std::string title = clean_attribute(n.attribute("title").value_or(""));
    return "![" + escape_alt(alt) + "](" + write_target(src) + link_title(title) + ")";
  }
  return is_block(n) ? "\n\n" + content + "\n\n" : content;
}

// A pre's text as the browser lays it out: line breaks included.
void append_pre_text(const Node& n, std::string& out) {
  for (const auto& c : n.children) {
    if (c->is_text()) out += c->text;
    else if (c->is("br")) out += '\n';
    else if (c->is_element()) append_pre_text(*c, out);
  }
}

// The language a "language-…" class names, if it is one an info string can carry.
std::string class_language(const Node& n) {
  const std::string_view cls = n.attribute("class").value_or("");
  for (std::size_t at = 0; at < cls.size();) {
    while (at < cls.size() && ascii_space(cls[at])) ++at;
    std::size_t end = at;
    while (end < cls.size() && !ascii_space(cls[end])) ++end;
    const std::string_view token = cls.substr(at, end - at);
    at = end;
    if (!token.starts_with("language-") || token.size() == 9) continue;
    const std::string_view language = token.substr(9);
    const bool plain = std::all_of(language.begin(), language.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
             c == '_' || c == '.' || c == '#';
    });
    if (plain) return std::string(language);
  }
  return {};
}

std::string pre_block(const Node& pre) {
  std::string code;
  append_pre_text(pre, code);
  std::string language;
  if (!pre.children.empty() && pre.children.front()->is("code")) language = class_language(*pre.children.front());
  if (language.empty()) language = class_language(pre);
  return "\n\n" + code_block(code, language) + "\n\n";
}

// A table's own rows, not those of tables inside its cells, in the order a browser lays them
// out: the head's first, the foot's last.
std::vector<const Node*> table_rows(const Node& table) {
  std::vector<const Node*> head, body, foot;
  for (const auto& c : table.children) {
    if (c->is("tr")) body.push_back(c.get());
    if (!c->is("thead") && !c->is("tbody") && !c->is("tfoot")) continue;
    auto& rows = c->is("thead") ? head : c->is("tfoot") ? foot : body;
    for (const auto& r : c->children) {
      if (r->is("tr")) rows.push_back(r.get());
    }
  }
  head.insert(head.end(), body.begin(), body.end());
  head.insert(head.end(), foot.begin(), foot.end());
  return head;
}

bool is_cell(const Node& n) { return n.is("td") || n.is("th"); }

bool is_header_row(const Node& row) {
  if (row.parent != nullptr && row.parent->is("thead")) return true;
  bool any = false;
  for (const auto& c : row.children) {
    if (c->is("td")) return false;
    any = any || c->is("th");
  }
  return any;
}

std::size_t span(const Node& cell, std::string_view name) {
  const std::string digits(cell.attribute(name).value_or(""));
  const unsigned long n = std::strtoul(digits.c_str(), nullptr, 10);
  return std::clamp<unsigned long>(n, 1, 1000);
}

// A cell's Markdown on one line, its pipes escaped so that they cannot end the cell.
std::string cell_markdown(const Node& cell) {
  const std::string content = trim_all(process(cell));
  std::string out;
  out.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\n') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      while (i + 1 < content.size() && (content[i + 1] == '\n' || content[i + 1] == ' ')) ++i;
      if (!out.empty()) out += ' ';
      continue;
    }
    if (content[i] == '|') out += '\\';
    out += content[i];
  }
  return out;
}

// A table with a header row as a pipe table: spanned cells are repeated as empty ones, and
// shorter rows are filled out to the widest. Others, and one whose spans would make far more
// cells than the page holds, stay blocks of text.
std::optional<std::string> pipe_table(const Node& table) {
  const auto rows = table_rows(table);
  if (rows.empty() || !is_header_row(*rows.front())) return std::nullopt;
  std::vector<std::vector<std::string>> grid;
  std::vector<std::size_t> covered;  // by column: rows a rowspan above still covers
  std::size_t cells = 0, width = 0, made = 0;
  for (const Node* row : rows) {
    std::vector<std::string> line;
    auto pass_covered = [&](bool to_end) {
      while (line.size() < covered.size() && (to_end || covered[line.size()] > 0)) {
        if (covered[line.size()] > 0) --covered[line.size()];
        line.emplace_back();
      }
    };
    for (const auto& c : row->children) {
      if (!is_cell(*c)) continue;
      pass_covered(false);
      ++cells;
      const std::size_t columns = span(*c, "colspan"), down = span(*c, "rowspan");
      line.push_back(cell_markdown(*c));
      line.resize(line.size() + columns - 1);
      if (covered.size() < line.size()) covered.resize(line.size());
      for (std::size_t k = line.size() - columns; k < line.size(); ++k) covered[k] = down - 1;
    }
    pass_covered(true);
    while (!line.empty() && line.back().empty() && line.size() > width) line.pop_back();
    width = std::max(width, line.size());
    made += line.size();
    if (made > 8 * cells + 1024) return std::nullopt;
    grid.push_back(std::move(line));
  }
  if (width == 0 || width * grid.size() > 8 * cells + 1024) return std::nullopt;
  std::string out;
  auto write_row = [&](const std::vector<std::string>& line) {
    out += '|';
    for (std::size_t k = 0; k < width; ++k) {
      out += ' ';
      if (k < line.size()) out += line[k];
      out += " |";
    }
    out += '\n';
  };
  for (std::size_t r = 0; r < grid.size(); ++r) {
    write_row(grid[r]);
    if (r == 0) {
      out += '|';
      for (std::size_t k = 0; k < width; ++k) out += " --- |";
      out += '\n';
    }
  }
  out.pop_back();
  std::string caption;
  for (const auto& c : table.children) {
    if (c->is("caption")) caption = trim_all(process(*c));
  }
  return "\n\n" + (caption.empty() ? std::string() : caption + "\n\n") + out + "\n\n";
}

std::string replacement_for(const Node& n) {
  // A blank element still keeps the white space at its edges (a lone space between two
  // highlighted words of code).
  const bool blank = is_blank(n);
  if (!blank && n.is("pre")) return pre_block(n);
  if (!blank && n.is("table")) {
    if (auto table = pipe_table(n)) return std::move(*table);
  }
  std::string content = blank ? std::string() : process(n);
  Edges edges;
  if (!is_block(n)) {
    edges = edge_whitespace(n.text_content());
    if (!edges.leading_ascii.empty() && flanked(n, true)) edges.leading = edges.leading_other;
    if (!edges.trailing_ascii.empty() && flanked(n, false)) edges.trailing = edges.trailing_other;
  }
  if (!edges.leading.empty() || !edges.trailing.empty()) content = trim_all(content);
  if (blank) return edges.leading + (is_block(n) ? "\n\n" : "") + edges.trailing;
  return edges.leading + replacement(n, std::move(content)) + edges.trailing;
}

std::string process(const Node& parent) {
  std::string output;
  for (const auto& child : parent.children) {
    std::string piece;
    if (child->is_text()) {
      piece = in_code(*child) ? child->text : escape_text(child->text);
    } else if (child->is_element()) {
      piece = replacement_for(*child);
    }
    output = join(output, piece);
  }
  return output;
}

}  // namespace

std::string code_block(std::string_view code, std::string_view language) {
  // Longer than any run of backticks that could close it: one at the start of a line, after up
  // to three spaces.
  std::size_t fence = 3;
  for (std::size_t i = 0; i < code.size();) {
    std::size_t j = i;
    while (j < code.size() && j - i < 3 && code[j] == ' ') ++j;
    const std::size_t ticks = j;
    while (j < code.size() && code[j] == '`') ++j;
    if (j - ticks >= fence) fence = j - ticks + 1;
    const std::size_t line_end = code.find('\n', j);
    if (line_end == std::string_view::npos) break;
    i = line_end + 1;
  }
  if (code.ends_with('\n')) code.remove_suffix(1);
  const std::string f(fence, '`');
  return f + std::string(language) + "\n" + std::string(code) + "\n" + f;
}

std::string to_markdown(Node& root) {
  drop_unwanted(root);
  collapse_whitespace(root);
  std::string out = process(root);
  std::size_t b = 0;
  while (b < out.size() && (out[b] == '\t' || out[b] == '\r' || out[b] == '\n')) ++b;
  std::size_t e = out.size();
  while (std::size_t n = space_before(out, e, b)) e -= n;
  return out.substr(b, e - b);
}

}  // namespace nimbrel::html
