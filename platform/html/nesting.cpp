// The depth pre-pass: a tag scanner that mirrors the parts of HTML's tree building that
// decide depth, cheap enough to run on every page before the real parse.
#include <algorithm>
#include <cmath>
#include <array>
#include <unordered_map>
#include <string>
#include <vector>

#include "platform/html/tag_sets.h"
#include "platform/html/dom.h"

namespace nimbrel::html {

namespace {

using detail::one_of;


bool is_void(std::string_view n) {
  return one_of(n, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track",
                    "wbr", "param", "keygen", "basefont", "bgsound", "frame", "image"});
}

// Elements whose content is text up to their own end tag.
bool is_raw_text(std::string_view n) {
  return one_of(n, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "plaintext"});
}

// Start tags that close an open p first.
bool closes_p(std::string_view n) {
  return one_of(n, {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
                    "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6",
                    "header", "hgroup", "hr", "main", "menu", "nav", "ol", "p", "pre", "section", "summary",
                    "table", "ul", "li", "dd", "dt", "listing", "plaintext", "xmp"});
}

// For a start tag, the open elements it closes implicitly, and the element that stops the
// search (its scope boundary).
struct Implicit {
  std::string_view tag;
  std::initializer_list<std::string_view> closes;
  std::initializer_list<std::string_view> boundary;
};
const Implicit implicit_closes[] = {
    {"li", {"li"}, {"ul", "ol", "menu", "div", "table"}},
    {"dt", {"dt", "dd"}, {"dl", "div", "table"}},
    {"dd", {"dt", "dd"}, {"dl", "div", "table"}},
    {"option", {"option"}, {"select", "datalist", "div"}},
    {"optgroup", {"option", "optgroup"}, {"select", "div"}},
    {"tr", {"tr", "td", "th"}, {"table", "thead", "tbody", "tfoot"}},
    {"td", {"td", "th"}, {"tr", "table"}},
    {"th", {"td", "th"}, {"tr", "table"}},
    {"thead", {"thead", "tbody", "tfoot", "tr", "td", "th"}, {"table"}},
    {"tbody", {"thead", "tbody", "tfoot", "tr", "td", "th"}, {"table"}},
    {"tfoot", {"thead", "tbody", "tfoot", "tr", "td", "th"}, {"table"}},
    {"a", {"a"}, {"div", "table", "td", "th"}},
    {"nobr", {"nobr"}, {"div", "table"}},
    {"h1", {"h1", "h2", "h3", "h4", "h5", "h6"}, {}},
    {"h2", {"h1", "h2", "h3", "h4", "h5", "h6"}, {}},
    {"h3", {"h1", "h2", "h3", "h4", "h5", "h6"}, {}},
    {"h4", {"h1", "h2", "h3", "h4", "h5", "h6"}, {}},
    {"h5", {"h1", "h2", "h3", "h4", "h5", "h6"}, {}},
    {"h6", {"h1", "h2", "h3", "h4", "h5", "h6"}, {}},
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool name_char(char c) {
  return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '/' && c != '>';
}

// The open elements, with a count per name so that a tag that closes nothing open costs no
// walk down the stack.
struct OpenStack {
  std::vector<std::string> names;
  std::unordered_map<std::string, std::size_t> counts;

  bool has(std::string_view name) const {
    auto it = counts.find(std::string(name));
    return it != counts.end() && it->second > 0;
  }
  bool has_any(std::initializer_list<std::string_view> list) const {
    return std::any_of(list.begin(), list.end(), [&](std::string_view n) { return has(n); });
  }
  void push(std::string name) {
    ++counts[name];
    names.push_back(std::move(name));
  }
  void pop_to(std::size_t index) {
    while (names.size() > index) {
      --counts[names.back()];
      names.pop_back();
    }
  }
  std::size_t size() const { return names.size(); }
  const std::string& operator[](std::size_t k) const { return names[k]; }
};

}  // namespace

std::size_t nesting_depth(std::string_view html, std::size_t limit) {
  OpenStack open;
  std::size_t deepest = 0;
  std::size_t i = 0;
  const std::size_t n = html.size();
  while (i < n && deepest < limit) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= n) break;
    i = lt + 1;
    if (html.compare(i, 3, "!--") == 0) {
      const std::size_t end = html.find("-->", i + 3);
      i = end == std::string_view::npos ? n : end + 3;
      continue;
    }
    if (html[i] == '!' || html[i] == '?') {
      const std::size_t end = html.find('>', i);
      i = end == std::string_view::npos ? n : end + 1;
      continue;
    }
    const bool closing = html[i] == '/';
    if (closing) ++i;
    if (i >= n || !((html[i] >= 'a' && html[i] <= 'z') || (html[i] >= 'A' && html[i] <= 'Z'))) continue;
    std::string name;
    while (i < n && name_char(html[i])) name += lower(html[i++]);
    // The rest of the tag; a quoted ">" does not end it.
    char quote = 0;
    bool self_closing = false;
    while (i < n) {
      const char c = html[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        self_closing = i > 0 && html[i - 1] == '/';
        ++i;
        break;
      }
      ++i;
    }
    if (closing) {
      if (!open.has(name)) continue;
      for (std::size_t k = open.size(); k-- > 0;) {
        if (open[k] == name) {
          open.pop_to(k);
          break;
        }
      }
      continue;
    }
    if (is_void(name)) continue;
    if (closes_p(name) && open.has("p")) {
      for (std::size_t k = open.size(); k-- > 0;) {
        if (open[k] == "p") {
          open.pop_to(k);
          break;
        }
        if (one_of(open[k], {"div", "table", "td", "th", "li", "blockquote", "section", "article"})) break;
      }
    }
    for (const Implicit& rule : implicit_closes) {
      if (rule.tag != name || !open.has_any(rule.closes)) continue;
      // Everything from the outermost match below the boundary: a new row closes its cell too.
      std::size_t outermost = open.size();
      for (std::size_t k = open.size(); k-- > 0;) {
        if (one_of(open[k], rule.boundary)) break;
        if (one_of(open[k], rule.closes)) outermost = k;
      }
      open.pop_to(outermost);
    }
    // "/>" closes an element only inside svg and math; on HTML elements the slash is ignored.
    const bool foreign = open.has("svg") || open.has("math");
    if (self_closing && (foreign || name == "svg" || name == "math")) continue;
    if (is_raw_text(name)) {
      // Skip to the matching end tag, case ignored.
      std::string end = "</" + name;
      std::size_t k = i;
      for (;;) {
        k = html.find("</", k);
        if (k == std::string_view::npos) break;
        bool match = k + end.size() <= n;
        for (std::size_t j = 0; match && j < end.size(); ++j) match = lower(html[k + j]) == end[j];
        if (match) break;
        k += 2;
      }
      i = k == std::string_view::npos ? n : k;
      continue;
    }
    open.push(std::move(name));
    deepest = std::max(deepest, open.size());
  }
  return deepest;
}

}  // namespace nimbrel::html
