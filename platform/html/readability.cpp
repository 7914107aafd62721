/*
 * Finds the main article of a parsed page by scoring elements that hold text and passing shares of
 * each score up to their ancestors. The title is read and the tree prepared once; after that each
 * pass works on its own clone, because a pass removes, retags and moves nodes. Within a pass the
 * order matters: walk and prune, score, pick the best container, gather its siblings, clean the
 * result. When the text is shorter than the threshold, another pass runs with one filter fewer,
 * and once none is left to switch off the longest result wins.
 */
#include "platform/html/tag_sets.h"
#include "platform/html/readability.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <unordered_map>

#include "platform/url/parse.h"

namespace nimbrel::html {

using namespace detail;

namespace {

using detail::one_of;

// The filters of one pass. extract_article switches them off one at a time, in the order declared
// here, and never back on, so there are at most four passes.
struct Flags {
  bool strip_unlikelys = true;
  bool weight_classes = true;
  bool clean_conditionally = true;
};

bool probably_visible(const Node& n) {
  if (auto style = n.attribute("style")) {
    std::string s;
    // Lower-cases the style and drops its blanks, so that "Display: None" is found as
    // "display:none".
    for (char c : *style) {
      if (c != ' ' && c != '\t' && c != '\n') s += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    if (s.find("display:none") != std::string::npos || s.find("visibility:hidden") != std::string::npos) return false;
  }
  if (n.attribute("hidden")) return false;
  if (auto aria = n.attribute("aria-hidden"); aria && *aria == "true") {
    // An element hidden from screen readers still counts as visible when its class contains
    // "fallback-image".
    const auto cls = n.attribute("class");
    if (!cls || cls->find("fallback-image") == std::string_view::npos) return false;
  }
  return true;
}

// Steps through the elements in document order: first child, else next sibling, else the next
// sibling of the nearest ancestor that has one. With skip_children the whole subtree is passed
// over. Null means the walk is done.
Node* next_node(Node* node, bool skip_children) {
  auto next_element_sibling = [](Node* n) {
    for (Node* s = n->next_sibling(); s != nullptr; s = s->next_sibling()) {
      if (s->is_element()) return s;
    }
    return static_cast<Node*>(nullptr);
  };
  if (!skip_children) {
    if (Node* c = node->first_element_child()) return c;
  }
  if (Node* s = next_element_sibling(node)) return s;
  for (Node* p = node->parent; p != nullptr; p = p->parent) {
    if (Node* s = next_element_sibling(p)) return s;
  }
  return nullptr;
}

// Removed nodes stay alive until the pass ends: the list of nodes to score may still name
// them, and skips them by their missing parent.
using Graveyard = std::vector<std::unique_ptr<Node>>;

Node* remove_and_next(Node* node, Graveyard& graveyard) {
  // The successor has to be found before the detach, which cuts the links it is found by. Skipping
  // the children keeps it outside the removed subtree.
  Node* next = next_node(node, true);
  graveyard.push_back(node->detach());
  return next;
}

// True when there is no text and the child elements, if there are any, are just br and hr. A div
// holding one img has one element and no breaks, so it counts as having content.
bool without_content(const Node& n) {
  if (!inner_text(n, false).empty()) return false;
  std::size_t elements = 0, breaks = 0;
  for (const auto& c : n.children) {
    if (!c->is_element()) continue;
    ++elements;
    if (c->is("br") || c->is("hr")) ++breaks;
  }
  return elements == 0 || elements == breaks;
}

// Searches at any depth, so a p inside a span counts. Because img is in the list, a div with a
// picture is not turned into a paragraph by grab_article.
bool has_child_block(const Node& n) {
  for (const auto& c : n.children) {
    if (!c->is_element()) continue;
    if (one_of(c->tag, {"blockquote", "dl", "div", "img", "ol", "p", "pre", "table", "ul"}) || has_child_block(*c)) {
      return true;
    }
  }
  return false;
}

// True when the one child element has this tag and no text stands directly beside it; comments and
// empty text are ignored.
bool single_tag_inside(const Node& n, std::string_view tag) {
  const Node* only = nullptr;
  for (const auto& c : n.children) {
    if (c->is_element()) {
      if (only != nullptr) return false;
      only = c.get();
    } else if (c->is_text() && !inner_text(*c, false).empty()) {
      return false;
    }
  }
  return only != nullptr && only->is(tag);
}

// The share of b, by length, whose words also occur in a; it is not symmetric. With a "Big News
// Today" and b "Big News Now", the unmatched "now" is 3 of the 12 characters in "big news now",
// giving 0.75. Either side without words gives 0, which also avoids a division by zero.
double text_similarity(const std::string& a, const std::string& b) {
  auto tokens = [](const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
      const auto u = static_cast<unsigned char>(c);
      if (std::isalnum(u) || c == '_') {
        cur += static_cast<char>(std::tolower(u));
      } else if (!cur.empty()) {
        out.push_back(std::move(cur));
        // A moved-from string has an unspecified value, so it is cleared before the next word is
        // built.
        cur.clear();
      }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
  };
  const auto ta = tokens(a), tb = tokens(b);
  if (ta.empty() || tb.empty()) return 0;
  std::string uniq, all;
  for (const auto& t : tb) {
    if (!all.empty()) all += ' ';
    all += t;
    if (std::find(ta.begin(), ta.end(), t) == ta.end()) {
      if (!uniq.empty()) uniq += ' ';
      uniq += t;
    }
  }
  return 1 - static_cast<double>(uniq.size()) / static_cast<double>(all.size());
}

// Turns runs of <br>s into paragraphs, as the algorithm's document preparation does.
void replace_brs(Node& root) {
  // The list is taken before the walk changes the tree: the nodes it removes are kept until the
  // end, so that the list never points at a freed node (a removed br is then simply passed by).
  std::vector<std::unique_ptr<Node>> removed;
  // Text a, br, br, text b, br, br, text c becomes a, a p holding b, and a p holding c. The second
  // run is handled when the loop reaches its own first br.
  for (Node* br : root.descendants("br")) {
    if (br->parent == nullptr) continue;
    bool replaced = false;
    Node* next = br->next_sibling();
    while (next != nullptr && is_whitespace_node(*next) && !next->is("br")) next = next->next_sibling();
    while (next != nullptr && next->is("br")) {
      replaced = true;
      Node* after = next->next_sibling();
      removed.push_back(next->detach());
      next = after;
      while (next != nullptr && is_whitespace_node(*next) && !next->is("br")) next = next->next_sibling();
    }
    // A br with no other br after it is an ordinary line break and stays.
    if (!replaced) continue;
    Node* parent = br->parent;
    Node* p = parent->insert_before(make_element("p"), br);
    removed.push_back(br->detach());
    for (Node* n = p->next_sibling(); n != nullptr;) {
      if (n->is("br")) {
        Node* after = n->next_sibling();
        while (after != nullptr && is_whitespace_node(*after) && !after->is("br")) after = after->next_sibling();
        // Two breaks in a row end this paragraph and are left for a later turn of the outer loop.
        if (after != nullptr && after->is("br")) break;
      }
      if (!is_phrasing(*n)) break;
      Node* sibling = n->next_sibling();
      p->append(n->detach());
      n = sibling;
    }
    while (!p->children.empty() && is_whitespace_node(*p->children.back())) removed.push_back(p->children.back()->detach());
    // A p may not contain another p, so a parent that has just been given one becomes a div.
    if (parent->is("p")) set_tag(*parent, "div");
  }
}

void prep_document(Node& document) {
  for (const char* tag : {"script", "noscript", "style", "template"}) {
    remove_elements(document, tag, [](Node&) { return true; });
  }
  if (Node* body = const_cast<Node*>(find_first(document, "body"))) replace_brs(*body);
  for (Node* font : document.descendants("font")) set_tag(*font, "span");
}

// Scores by node address, valid within one pass. Having an entry means the node was initialized;
// test with has(), since reading score[n] for an unknown node would insert a zero.
struct Scores {
  std::unordered_map<const Node*, double> score;
  bool has(const Node* n) const { return score.contains(n); }
};

// Sets the starting score from the tag and the class weight. It overwrites what is there, so
// callers check has() first; a second call would lose the points gathered so far.
void initialize(Scores& s, Node* n, const Flags& flags) {
  double v = 0;
  if (n->is("div")) v += 5;
  else if (one_of(n->tag, {"pre", "td", "blockquote"})) v += 3;
  else if (one_of(n->tag, {"address", "ol", "ul", "dl", "dd", "dt", "li", "form"})) v -= 3;
  else if (one_of(n->tag, {"h1", "h2", "h3", "h4", "h5", "h6", "th"})) v -= 5;
  v += class_weight(*n, flags.weight_classes);
  s.score[n] = v;
}

// Nearest ancestor first; a max of 0 means no limit.
std::vector<Node*> ancestors(Node* n, std::size_t max) {
  std::vector<Node*> out;
  for (Node* p = n->parent; p != nullptr && (max == 0 || out.size() < max); p = p->parent) out.push_back(p);
  return out;
}

// One pass of the algorithm over a fresh copy of the page; the article, or none.
std::unique_ptr<Node> grab_article(Node& document, const std::string& title, const Flags& flags,
                                   const ReadabilityOptions& options, std::size_t& text_length) {
  Node* body = const_cast<Node*>(find_first(document, "body"));
  if (body == nullptr) return nullptr;
  // The algorithm's patterns here are lists of words found anywhere, case aside: searched
  // directly in the lower-cased class and id, as this runs for every element of the page.
  static constexpr std::string_view unlikely[] = {
      "-ad-", "ai2html", "banner", "breadcrumbs", "combx", "comment", "community", "cover-wrap", "disqus", "extra",
      "footer", "gdpr", "header", "legends", "menu", "related", "remark", "replies", "rss", "shoutbox", "sidebar",
      "skyscraper", "social", "sponsor", "supplemental", "ad-break", "agegate", "pagination", "pager", "popup",
      "yom-remote"};
  // These words rescue a node that matches the list above: the class "main-header" contains
  // "header" but also "main", so it stays.
  static constexpr std::string_view maybe[] = {"and", "article", "body", "column", "content", "main", "mathjax", "shadow"};
  static constexpr std::string_view byline[] = {"byline", "author", "dateline", "writtenby", "p-author"};
  // Matches inside words too, so "commentary" matches "comment". Only the text is lower-cased, so
  // the word lists must be written in lower case.
  auto any = [](const std::string& text, const auto& words) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (std::string_view w : words) {
      if (lower.find(w) != std::string::npos) return true;
    }
    return false;
  };
  std::vector<Node*> to_score;
  Graveyard graveyard;
  bool remove_title_header = true;
  bool have_byline = false;
  Node* node = document.first_element_child();
  while (node != nullptr) {
    std::string match = std::string(node->attribute("class").value_or("")) + " " +
                        std::string(node->attribute("id").value_or(""));
    if (!probably_visible(*node)) {
      node = remove_and_next(node, graveyard);
      continue;
    }
    if (node->attribute("aria-modal") == "true" && node->attribute("role") == "dialog") {
      node = remove_and_next(node, graveyard);
      continue;
    }
    if (!have_byline) {
      const bool marked = node->attribute("rel") == "author" ||
                          node->attribute("itemprop").value_or("").find("author") != std::string_view::npos ||
                          any(match, byline);
      if (marked) {
        // A byline is non-empty and under 100 characters. A longer marked element, such as a
        // wrapper around the whole text, is left in place and the search goes on.
        const std::size_t len = js_length(inner_text(*node, false));
        if (len > 0 && len < 100) {
          have_byline = true;
          node = remove_and_next(node, graveyard);
          continue;
        }
      }
    }
    // Drops the first h1 or h2 that mostly repeats the title, and no later one. The title is the
    // first argument, so what is measured is how much of the heading the title covers.
    if (remove_title_header && (node->is("h1") || node->is("h2")) &&
        text_similarity(title, inner_text(*node, false)) > 0.75) {
      remove_title_header = false;
      node = remove_and_next(node, graveyard);
      continue;
    }
    if (flags.strip_unlikelys) {
      if (any(match, unlikely) && !any(match, maybe) && !has_ancestor(*node, "table") &&
          !has_ancestor(*node, "code") && !node->is("body") && !node->is("a")) {
        node = remove_and_next(node, graveyard);
        continue;
      }
      const auto role = node->attribute("role");
      if (role && one_of(*role, {"menu", "menubar", "complementary", "navigation", "alert", "alertdialog", "dialog"})) {
        node = remove_and_next(node, graveyard);
        continue;
      }
    }
    if (one_of(node->tag, {"div", "section", "header", "h1", "h2", "h3", "h4", "h5", "h6"}) && without_content(*node)) {
      node = remove_and_next(node, graveyard);
      continue;
    }
    if (one_of(node->tag, {"section", "h2", "h3", "h4", "h5", "h6", "p", "td", "pre"})) to_score.push_back(node);
    if (node->is("div")) {
      Node* p = nullptr;
      // Gathers each run of inline children into a p of its own, so that loose text in a div can
      // be scored. The walk reaches these paragraphs later and lists them for scoring then.
      for (std::size_t i = 0; i < node->children.size(); ++i) {
        Node* child = node->children[i].get();
        if (is_phrasing(*child)) {
          if (p != nullptr) {
            p->append(child->detach());
            // The detach moved the following children down by one, so the same index is looked at
            // again.
            --i;
          } else if (!is_whitespace_node(*child)) {
            // The new p takes the child's place at index i, and the child then moves into it.
            // White space before the run stays outside.
            auto owned = child->replace_with(make_element("p"));
            p = node->children[i].get();
            p->append(std::move(owned));
          }
        } else if (p != nullptr) {
          while (!p->children.empty() && is_whitespace_node(*p->children.back())) p->children.pop_back();
          p = nullptr;
        }
      }
      // A div that merely wraps one paragraph with few links is replaced by that paragraph. The
      // walk goes on from the p's children, so it must be listed here; the tag test above will not
      // see it again.
      if (single_tag_inside(*node, "p") && link_density(*node) < 0.25) {
        Node* only = node->first_element_child();
        auto owned = only->detach();
        Node* replacement = owned.get();
        graveyard.push_back(node->replace_with(std::move(owned)));
        node = replacement;
        to_score.push_back(node);
      } else if (!has_child_block(*node)) {
        // A div without block content is itself a paragraph. It was still a div at the tag test
        // above, so it is listed here.
        set_tag(*node, "p");
        to_score.push_back(node);
      }
    }
    node = next_node(node, false);
  }

  Scores scores;
  std::vector<Node*> candidates;
  // The commas of the scripts the algorithm knows, as whole characters (a byte class would count
  // the pieces of every other character that shares a byte with them).
  static constexpr std::string_view commas[] = {",", "\xD8\x8C", "\xEF\xB9\x90", "\xEF\xB8\x90", "\xEF\xB8\x91",
                                                "\xE2\xB9\x81", "\xE2\xB8\xB4", "\xE2\xB8\xB2", "\xEF\xBC\x8C"};
  auto comma_count = [](std::string_view text) {
    std::size_t n = 0;
    for (std::string_view comma : commas) {
      for (std::size_t at = text.find(comma); at != std::string_view::npos; at = text.find(comma, at + comma.size())) ++n;
    }
    return n;
  };
  for (Node* e : to_score) {
    if (e->parent == nullptr || !e->parent->is_element()) continue;
    const std::string text = inner_text(*e);
    const std::size_t len = js_length(text);
    if (len < 25) continue;
    auto up = ancestors(e, 5);
    if (up.empty()) continue;
    double content = 1;
    // A text of 250 characters with 3 commas gives 1 + 4 + 2 = 7 points; the length part stops at
    // 3.
    content += static_cast<double>(comma_count(text)) + 1;
    content += static_cast<double>(std::min<std::size_t>(len / 100, 3));
    for (std::size_t level = 0; level < up.size(); ++level) {
      Node* a = up[level];
      // Stops at the root element, whose parent is not an element, so the root gets no score.
      if (!a->is_element() || a->parent == nullptr || !a->parent->is_element()) break;
      if (!scores.has(a)) {
        initialize(scores, a, flags);
        candidates.push_back(a);
      }
      // The dividers are 1, 2, 6, 9 and 12 going up: 7 points give the parent 7, the grandparent
      // 3.5 and the next one about 1.17.
      const double divider = level == 0 ? 1 : level == 1 ? 2 : static_cast<double>(level) * 3;
      scores.score[a] += content / divider;
    }
  }
  std::vector<Node*> top;
  for (Node* c : candidates) {
    // Scaled once, after the points are complete: a candidate with half its text in links keeps
    // half its score. Nodes already in top are scaled too, so the comparison is even, and on a tie
    // the earlier candidate stays ahead.
    scores.score[c] *= 1 - link_density(*c);
    auto pos = std::find_if(top.begin(), top.end(), [&](Node* t) { return scores.score[c] > scores.score[t]; });
    if (static_cast<std::size_t>(pos - top.begin()) < options.nb_top_candidates) {
      top.insert(pos, c);
      if (top.size() > options.nb_top_candidates) top.pop_back();
    }
  }

  Node* chosen = top.empty() ? nullptr : top.front();
  bool created = false;
  if (chosen == nullptr || chosen->is("body")) {
    // Without a usable candidate the whole body is wrapped in one new div, which becomes the
    // article.
    auto div = make_element("div");
    while (!body->children.empty()) div->append(body->children.front()->detach());
    chosen = body->append(std::move(div));
    initialize(scores, chosen, flags);
    created = true;
  } else {
    std::vector<std::vector<Node*>> alternatives;
    for (std::size_t i = 1; i < top.size(); ++i) {
      // Keeps the ancestors of each runner-up that has at least 75% of the best score. If three of
      // them share an ancestor with the best one, the nearest such ancestor replaces it, as the
      // article is probably split over several containers.
      if (scores.score[top[i]] / scores.score[chosen] >= 0.75) alternatives.push_back(ancestors(top[i], 0));
    }
    if (alternatives.size() >= 3) {
      for (Node* p = chosen->parent; p != nullptr && !p->is("body"); p = p->parent) {
        int lists = 0;
        for (std::size_t i = 0; i < alternatives.size() && lists < 3; ++i) {
          lists += std::find(alternatives[i].begin(), alternatives[i].end(), p) != alternatives[i].end();
        }
        if (lists >= 3) {
          chosen = p;
          break;
        }
      }
    }
    // The shared ancestor may lie too far up to have been scored.
    if (!scores.has(chosen)) initialize(scores, chosen, flags);
    double last = scores.score[chosen];
    const double threshold = last / 3;
    // Climbs while scores fall and takes the first ancestor that beats the scored one below it.
    // From 30 the limit is 10: ancestors with 15 and then 20 make the one with 20 the choice,
    // while a 9 would end the climb.
    for (Node* p = chosen->parent; p != nullptr && !p->is("body"); p = p->parent) {
      if (!scores.has(p)) continue;
      const double ps = scores.score[p];
      if (ps < threshold) break;
      if (ps > last) {
        chosen = p;
        break;
      }
      last = ps;
    }
    // While the choice is its parent's only element child, the parent takes over, so that siblings
    // are looked for at a level that has some.
    for (Node* p = chosen->parent; p != nullptr && !p->is("body");) {
      std::size_t elements = 0;
      for (const auto& c : p->children) elements += c->is_element();
      if (elements != 1) break;
      chosen = p;
      p = chosen->parent;
    }
    if (!scores.has(chosen)) initialize(scores, chosen, flags);
  }

  auto article = make_element("div");
  const double top_score = scores.score[chosen];
  // With a top score of 30 a sibling needs 10 points; one of the same class gets a bonus of 6 and
  // so needs 4 of its own.
  const double sibling_threshold = std::max(10.0, top_score * 0.2);
  Node* parent = chosen->parent;
  const std::string chosen_class(chosen->attribute("class").value_or(""));
  for (std::size_t i = 0; parent != nullptr && i < parent->children.size(); ++i) {
    Node* s = parent->children[i].get();
    if (!s->is_element()) continue;
    bool append = s == chosen;
    if (!append) {
      double bonus = 0;
      if (!chosen_class.empty() && s->attribute("class") == chosen_class) bonus += top_score * 0.2;
      if (scores.has(s) && scores.score[s] + bonus >= sibling_threshold) {
        append = true;
      } else if (s->is("p")) {
        const double density = link_density(*s);
        const std::string content = inner_text(*s);
        const std::size_t len = js_length(content);
        static const std::regex sentence("\\.( |$)");
        // An unscored paragraph joins if it is long and has few links, or if it is short, has no
        // links and contains a full stop followed by a space or the end.
        if (len > 80 && density < 0.25) append = true;
        else if (len < 80 && len > 0 && density == 0 && std::regex_search(content, sentence)) append = true;
      }
    }
    if (append) {
      // Elements such as td make no sense outside their old parent, so they become a div. This
      // comes after the tests above, which read the original tag.
      if (!one_of(s->tag, {"div", "article", "section", "p", "ol", "ul"})) set_tag(*s, "div");
      article->append(s->detach());
      // The detach shifted the next sibling into this index. At index 0 the unsigned value wraps
      // round and the loop's increment brings it back to 0.
      --i;
    }
  }
  prep_article(*article, flags.clean_conditionally, flags.weight_classes);
  if (created) {
    if (Node* first = article->first_element_child()) {
      first->set_attribute("id", "readability-page-1");
      first->set_attribute("class", "page");
    }
  } else {
    auto page = make_element("div");
    page->set_attribute("id", "readability-page-1");
    page->set_attribute("class", "page");
    while (!article->children.empty()) page->append(article->children.front()->detach());
    article->append(std::move(page));
  }
  // Measured after the cleaning, so the caller's threshold applies to the text that is really
  // left.
  text_length = js_length(inner_text(*article));
  return article;
}

}  // namespace

Result<Article, std::string> extract_article(std::unique_ptr<Node> document, std::string_view address,
                                             const ReadabilityOptions& options) {
  auto base = url::parse(address);
  if (!base) return fail(std::string("the page address is not absolute"));
  // Relative addresses are the page's own <base href> ones where it has one: the first such
  // element, read against the page's address.
  for (const Node* element : document->descendants("base")) {
    const auto href = element->attribute("href");
    if (!href) continue;
    // An href that does not parse leaves the page's own address in use; later base elements are
    // not tried.
    if (auto declared = url::parse(*href, *base)) base = std::move(declared);
    break;
  }
  Article out;
  out.title = article_title(*document);
  prep_document(*document);
  Flags flags;
  std::vector<std::pair<std::unique_ptr<Node>, std::size_t>> attempts;
  for (;;) {
    auto page = clone(*document);
    std::size_t length = 0;
    auto article = grab_article(*page, out.title, flags, options, length);
    if (article && length >= options.char_threshold) {
      out.content = std::move(article);
      break;
    }
    // Results that are too short are kept with their lengths, in case no later pass reaches the
    // threshold.
    if (article) attempts.emplace_back(std::move(article), length);
    if (flags.strip_unlikelys) {
      flags.strip_unlikelys = false;
    } else if (flags.weight_classes) {
      flags.weight_classes = false;
    } else if (flags.clean_conditionally) {
      flags.clean_conditionally = false;
    } else {
      // Longest first; being stable, the sort lets the earlier, stricter pass win a tie. Lengths
      // 120, 340, 340 and 90 pick the second pass. A best length of 0 means that no pass found
      // text.
      std::stable_sort(attempts.begin(), attempts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
      if (attempts.empty() || attempts.front().second == 0) return fail(std::string("no article found"));
      out.content = std::move(attempts.front().first);
      break;
    }
  }
  post_process(*out.content, *base);
  return out;
}

}  // namespace nimbrel::html
