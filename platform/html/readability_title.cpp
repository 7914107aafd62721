// The article's title: the document's title element, cut at a site-name separator the way
// the extraction's reference algorithm does, or a heading that repeats it.
#include <algorithm>
#include <regex>

#include "platform/html/readability.h"
#include "platform/html/tag_sets.h"
#include "platform/base/ascii.h"

namespace nimbrel::html {

using namespace detail;

namespace {

// " a b " gives 4 and the empty string gives 1, so the limits below count a leading space as an
// extra piece.
std::size_t word_count(std::string_view s) {
  // JavaScript's s.split(/\s+/).length: pieces between runs, empty ends included.
  std::size_t count = 1;
  bool in_space = false;
  for (char c : s) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (space && !in_space) ++count;
    in_space = space;
  }
  return count;
}

// Runs of two or more white-space characters as one space.
std::string collapse(std::string s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t j = i;
    while (j < s.size() && space(s[j])) ++j;
    // A single tab or line break is copied unchanged; only a run is replaced.
    if (j - i >= 2) {
      out += ' ';
      i = j;
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::string trim(std::string_view s) { return std::string(ascii_trim(s)); }

// One of three cases applies: a spaced separator, a colon followed by a space, or an unusual
// length. The result is then checked against the word count, which can bring the full title back.
std::string title_from_title_element(const Node& document) {
  const Node* t = find_first(document, "title");
  if (t == nullptr) return {};
  const std::string orig = trim(t->text_content());
  std::string cur = orig;
  bool hierarchical = false;
  static const std::regex separator("\\s[\\|\\-\xE2\x80\x93\xE2\x80\x94\\\\/>\xC2\xBB]\\s");
  static const std::regex hierarchy("\\s[\\\\/>\xC2\xBB]\\s");
  static const std::regex leading("^[^\\|\\-\xE2\x80\x93\xE2\x80\x94\\\\/>\xC2\xBB]*[\\|\\-\xE2\x80\x93\xE2\x80\x94\\\\/>\xC2\xBB]");
  std::smatch m;
  if (std::regex_search(cur, m, separator)) {
    hierarchical = std::regex_search(cur, hierarchy);
    std::size_t last = 0;
    for (auto it = std::sregex_iterator(orig.begin(), orig.end(), separator); it != std::sregex_iterator(); ++it) {
      // The last separator wins, so "One two three | Four | Five" is cut to "One two three |
      // Four".
      last = static_cast<std::size_t>(it->position());
    }
    cur = orig.substr(0, last);
    // Too little on the left suggests that the site name comes first: "Site | How to bake good
    // bread" leaves one word, so the leading part is dropped instead.
    if (word_count(cur) < 3) cur = std::regex_replace(orig, leading, "", std::regex_constants::format_first_only);
  } else if (cur.find(": ") != std::string::npos) {
    bool match = false;
    for (const char* h : {"h1", "h2"}) {
      // A title that an h1 or h2 repeats in full is kept whole, colon included.
      for (const Node* heading : document.descendants(h)) match = match || trim(heading->text_content()) == trim(cur);
    }
    if (!match) {
      // "Kitchen Notes: How to bake good bread" becomes "How to bake good bread". If fewer than
      // three pieces follow the last colon, the cut is made at the first one; if more than five
      // words precede the first colon, nothing is cut.
      cur = orig.substr(orig.rfind(':') + 1);
      if (word_count(cur) < 3) {
        cur = orig.substr(orig.find(':') + 1);
      } else if (word_count(orig.substr(0, orig.find(':'))) > 5) {
        cur = orig;
      }
    }
  } else if (js_length(cur) > 150 || js_length(cur) < 15) {
    // Only a sole h1 can stand in; with none or several the title stays.
    auto h1s = document.descendants("h1");
    if (h1s.size() == 1) cur = inner_text(*h1s.front());
  }
  cur = collapse(trim(cur));
  const std::size_t words = word_count(cur);
  // A short result is distrusted: "How to bake bread | Site" is cut to 4 words and so returns
  // whole. With a hierarchy separator the cut stands if it took off exactly one word by this
  // count: "Baking bread at home / Food blog" leaves 4, and the joined "homeFood" makes 5 - 1 = 4.
  if (words <= 4 && (!hierarchical || words != word_count(std::regex_replace(orig, separator, "")) - 1)) cur = orig;
  return cur;
}

}  // namespace

// Values are gathered from all meta tags before one is chosen, so the order of keys decides, not
// the order in the page. For the same key the later tag overwrites the earlier.
std::string article_title(const Node& document) {
  // Meta tags first, in the algorithm's order of preference.
  std::map<std::string, std::string> values;
  static const std::regex property("\\s*(article|dc|dcterm|og|twitter)\\s*:\\s*(author|creator|description|published_time|title|site_name)\\s*",
                                   std::regex::icase);
  static const std::regex name("^\\s*(?:(dc|dcterm|og|twitter|parsely|weibo:(article|webpage))\\s*[-\\.:]\\s*)?(author|creator|pub-date|description|title|site_name)\\s*$",
                               std::regex::icase);
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
  };
  auto strip_spaces = [](std::string s) {
    std::erase_if(s, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    return s;
  };
  for (const Node* meta : document.descendants("meta")) {
    const auto content = meta->attribute("content");
    if (!content) continue;
    std::smatch m;
    bool matched = false;
    if (auto p = meta->attribute("property")) {
      // The match refers into this string, so it must outlive the use of m below.
      const std::string prop(*p);
      if (std::regex_search(prop, m, property)) {
        // Only the matched part becomes the key: " OG : Title " is stored as "og:title".
        values[strip_spaces(lower(m.str(0)))] = trim(*content);
        matched = true;
      }
    }
    if (!matched) {
      if (auto n = meta->attribute("name")) {
        const std::string nm(*n);
        if (std::regex_match(nm, name)) {
          std::string key = strip_spaces(lower(nm));
          // "dc.title" becomes "dc:title", while a hyphen stays, which is why "parsely-title" is
          // looked up in that form.
          std::replace(key.begin(), key.end(), '.', ':');
          values[key] = trim(*content);
        }
      }
    }
  }
  for (const char* key : {"dc:title", "dcterm:title", "og:title", "weibo:article:title", "weibo:webpage:title", "title",
                          "twitter:title", "parsely-title"}) {
    auto it = values.find(key);
    // An empty content is passed over in favour of the next key.
    if (it != values.end() && !it->second.empty()) return it->second;
  }
  return title_from_title_element(document);
}

}  // namespace nimbrel::html
