// Measures and small tree steps shared by the article extraction.
#include <regex>

#include "platform/html/readability.h"

namespace nimbrel::html::detail {

// Collects all matches and takes the first, so the cost is that of the whole subtree.
const Node* find_first(const Node& root, std::string_view tag) {
  auto all = root.descendants(tag);
  return all.empty() ? nullptr : all.front();
}


// Counts the bytes that begin a character and adds one more for a four-byte lead: a two-byte "é"
// gives 1, an emoji of four bytes gives 2. The text is taken to be valid UTF-8.
std::size_t js_length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;  // a character outside the BMP is two code units
  }
  return n;
}

namespace {

// JavaScript's \s, for the texts pages hold: ASCII space characters, U+00A0, U+FEFF and the
// spaces of General Punctuation are the ones that occur.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Returns the width in bytes of the space that begins at i, or 0 if none does; i must be below
  // the size. Callers advance by this width, so a multi-byte space is never split.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return 1;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) return 2;
  if (c == 0xEF && s.substr(i, 3) == "\xEF\xBB\xBF") return 3;
  if (c == 0xE2 && i + 2 < s.size()) {
    const auto b = static_cast<unsigned char>(s[i + 1]), d = static_cast<unsigned char>(s[i + 2]);
    // The third byte picks U+2000 to U+200A, the line and paragraph separators, and U+202F.
    if (b == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;
    if (b == 0x81 && d == 0x9F) return 3;
  }
  if (c == 0xE3 && s.substr(i, 3) == "\xE3\x80\x80") return 3;
  return 0;
}

}  // namespace

// Trims both ends first and only then, if asked, collapses the runs inside. Text that is all white
// space gives an empty string in either mode, which is how callers test for blank nodes.
std::string inner_text(const Node& node, bool normalize) {
  const std::string text = node.text_content();
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    const std::size_t w = space_at(text, begin);
    if (w == 0) break;
    begin += w;
  }
  // Trailing: walk back over the last few bytes.
  for (;;) {
    std::size_t found = 0;
    // The width found must equal the distance to the end, so only a space that finishes exactly
    // there is cut. For a trailing U+00A0 the first try sees a lone continuation byte and fails,
    // and the second finds both bytes.
    for (std::size_t w = 1; w <= 3 && w <= end - begin; ++w) {
      if (space_at(text, end - w) == w) {
        found = w;
        break;
      }
    }
    if (found == 0) break;
    end -= found;
  }
  std::string_view trimmed(text.data() + begin, end - begin);
  if (!normalize) return std::string(trimmed);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    const std::size_t w = space_at(trimmed, i);
    if (w == 0) {
      out += trimmed[i++];
      continue;
    }
    // Runs of two or more become one space; a single one stays as it is.
    std::size_t j = i + w, count = 1;
    while (j < trimmed.size()) {
      const std::size_t v = space_at(trimmed, j);
      if (v == 0) break;
      j += v;
      ++count;
    }
    // A space, a line break and another space count as three and become one plain space, while a
    // lone line break or U+00A0 keeps its own bytes.
    if (count >= 2) out += ' ';
    else out.append(trimmed.substr(i, w));
    i = j;
  }
  return out;
}

// The share of the text that is inside links. Links within the page weigh less: with 40 of 100
// characters in a link to "#notes" the result is 0.12, not 0.4. A bare "#" or a missing href
// counts in full, and an element without text gives 0.
double link_density(const Node& node) {
  const std::size_t length = js_length(inner_text(node));
  if (length == 0) return 0;
  double links = 0;
  for (const Node* a : node.descendants("a")) {
    const auto href = a->attribute("href");
    const double coefficient = href && href->size() > 1 && (*href)[0] == '#' ? 0.3 : 1;
    links += static_cast<double>(js_length(inner_text(*a))) * coefficient;
  }
  return links / static_cast<double>(length);
}

// The class and the id each add -25, 0 or 25, so the sum lies between -50 and 50. However many
// words of one list match, they count once for each attribute, and an attribute matching both
// lists, such as "post sidebar", cancels out to 0.
int class_weight(const Node& node, bool weight_classes) {
  if (!weight_classes) return 0;
  // The algorithm's two patterns are lists of words found anywhere, case aside, and "hid" as a
  // whole space-separated word: searched directly, as this runs for every scored element.
  static constexpr std::string_view negative[] = {
      "-ad-", "hidden", "banner", "combx", "comment", "com-", "contact", "footer", "gdpr", "masthead", "media", "meta",
      "outbrain", "promo", "related", "scroll", "share", "shoutbox", "sidebar", "skyscraper", "sponsor", "shopping",
      "tags", "widget"};
  static constexpr std::string_view positive[] = {"article", "body", "content", "entry", "hentry", "h-entry", "main",
                                                  "page", "pagination", "post", "text", "blog", "story"};
  auto any = [](std::string_view v, const auto& words) {
    for (std::string_view w : words) {
      // Words match inside longer ones too: "context" earns the bonus for "text".
      if (v.find(w) != std::string_view::npos) return true;
    }
    return false;
  };
  int weight = 0;
  for (const char* name : {"class", "id"}) {
    const auto value = node.attribute(name);
    if (!value || value->empty()) continue;
    std::string v(*value);
    for (char& c : v) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    const bool hid = v == "hid" || v.starts_with("hid ") || v.ends_with(" hid") || v.find(" hid ") != std::string::npos;
    if (hid || any(v, negative)) weight -= 25;
    if (any(v, positive)) weight += 25;
  }
  return weight;
}

// Text of any kind counts, and so do the listed tags, whose children are not looked at. Nodes that
// are neither text nor element do not.
bool is_phrasing(const Node& node) {
  if (node.is_text()) return true;
  if (!node.is_element()) return false;
  static const char* const phrasing[] = {
      "abbr", "audio", "b", "bdo", "br", "button", "cite", "code", "data", "datalist", "dfn", "em", "embed", "i",
      "img", "input", "kbd", "label", "mark", "math", "meter", "noscript", "object", "output", "progress", "q",
      "ruby", "samp", "script", "select", "small", "span", "strong", "sub", "sup", "textarea", "time", "var", "wbr"};
  for (const char* p : phrasing) {
    if (node.tag == p) return true;
  }
  // These three take on the nature of their content: a link around a div is not phrasing, an empty
  // link is.
  if (node.tag == "a" || node.tag == "del" || node.tag == "ins") {
    for (const auto& c : node.children) {
      if (!is_phrasing(*c)) return false;
    }
    return true;
  }
  return false;
}

// An element other than br is never blank here, even if it has no content.
bool is_whitespace_node(const Node& node) {
  if (node.is_text()) return inner_text(node, false).empty();
  return node.is("br");
}

// The node itself is not tested. The depth is compared before it is raised, so a limit of 3
// reaches four ancestors, and a limit of 0 or less goes up to the root.
bool has_ancestor(const Node& node, std::string_view tag, int max_depth) {
  int depth = 0;
  for (const Node* p = node.parent; p != nullptr; p = p->parent) {
    if (max_depth > 0 && depth > max_depth) return false;
    if (p->is(tag)) return true;
    ++depth;
  }
  return false;
}

std::unique_ptr<Node> clone(const Node& node) {
  auto root = std::make_unique<Node>();
  // Copies with its own stack instead of recursion, so a deeply nested page cannot exhaust the
  // call stack.
  std::vector<std::pair<const Node*, Node*>> stack{{&node, root.get()}};
  while (!stack.empty()) {
    auto [from, to] = stack.back();
    stack.pop_back();
    to->kind = from->kind;
    to->tag = from->tag;
    to->text = from->text;
    to->attributes = from->attributes;
    // The empty copies are attached in order at once and filled when popped, so the siblings keep
    // their order although the last is filled first.
    for (const auto& c : from->children) stack.emplace_back(c.get(), to->append(std::make_unique<Node>()));
  }
  return root;
}

// Attributes, children and position stay as they are, so pointers to the node remain valid.
void set_tag(Node& node, std::string tag) { node.tag = std::move(tag); }

}  // namespace nimbrel::html::detail
