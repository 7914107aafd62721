// The cleaning of the chosen article: presentational attributes, conditional removal of
// blocks that look like boilerplate, embedded and form elements, and finally addresses made
// absolute.
#include <algorithm>
#include <cmath>
#include <regex>

#include "platform/html/tag_sets.h"
#include "platform/html/readability.h"
#include "platform/url/parse.h"

namespace nimbrel::html::detail {

namespace {


// An svg returns at once, so it and all that lies below it keep their attributes. Width and height
// go only from the five tags tested further down; an img keeps its own.
void clean_styles(Node& e) {
  if (e.is("svg")) return;
  static constexpr std::string_view presentational[] = {"align", "background", "bgcolor", "border", "cellpadding",
                                                        "cellspacing", "frame", "hspace", "rules", "style", "valign",
                                                        "vspace"};
  for (auto name : presentational) e.remove_attribute(name);
  if (one_of(e.tag, {"table", "th", "td", "hr", "pre"})) {
    e.remove_attribute("width");
    e.remove_attribute("height");
  }
  for (auto& c : e.children) {
    if (c->is_element()) clean_styles(*c);
  }
}

// The tests run from the strongest sign to the weakest and the first that applies decides. A table
// with a th is therefore data even if it holds another table, while one without any such sign is
// layout as soon as a table is nested in it.
bool is_data_table(const Node& table) {
  if (table.attribute("role") == "presentation") return false;
  if (table.attribute("datatable") == "0") return false;
  if (table.attribute("summary")) return true;
  for (const Node* caption : table.descendants("caption")) {
    if (!caption->children.empty()) return true;
  }
  for (const char* tag : {"col", "colgroup", "tfoot", "thead", "th"}) {
    if (!table.descendants(tag).empty()) return true;
  }
  if (!table.descendants("table").empty()) return false;
  std::size_t rows = 0, columns = 0;
  for (const Node* tr : table.descendants("tr")) {
    // A missing or unreadable rowspan parses to 0 and is raised to 1, so each tr adds at least one
    // row.
    const std::size_t span = std::max<std::size_t>(1, std::strtoul(std::string(tr->attribute("rowspan").value_or("0")).c_str(), nullptr, 10));
    rows += span;
    std::size_t cells = 0;
    for (const auto& c : tr->children) {
      // Counting td alone is enough here, as a table with any th has already been accepted.
      if (c->is("td")) {
        cells += std::max<std::size_t>(1, std::strtoul(std::string(c->attribute("colspan").value_or("0")).c_str(), nullptr, 10));
      }
    }
    columns = std::max(columns, cells);
  }
  // Size decides last: 3 rows of 4 columns make 12 and count as data, 2 rows of 4 make 8 and do
  // not, and 5 columns are enough with a single row.
  return rows >= 10 || columns > 4 || rows * columns > 10;
}

// The walk starts at the parent and goes up to the root, so a table passed in is not tested
// itself; should_clean does that separately.
bool inside_data_table(const Node& n) {
  for (const Node* p = n.parent; p != nullptr; p = p->parent) {
    if (p->is("table") && is_data_table(*p)) return true;
  }
  return false;
}

// The share of the text that lies in the given tags. Nested matches are counted once for each
// level, so the result can exceed 1: ten characters in an li inside a ul, with both tags listed,
// give 20 / 10 = 2. An element without text gives 0.
double text_density(const Node& e, std::initializer_list<std::string_view> tags) {
  const std::size_t length = js_length(inner_text(e));
  if (length == 0) return 0;
  std::size_t children = 0;
  for (const Node* d : e.descendants()) {
    if (one_of(d->tag, tags)) children += js_length(inner_text(*d));
  }
  return static_cast<double>(children) / static_cast<double>(length);
}

// True means the block is to be removed. The exemptions for data tables and code come first, so
// neither a bad class name nor the ratios further down can remove those blocks.
bool should_clean(const Node& node, std::string_view tag, bool weight_classes) {
  bool is_list = tag == "ul" || tag == "ol";
  const std::size_t text_length = js_length(inner_text(node));
  if (!is_list) {
    std::size_t list_length = 0;
    for (const Node* d : node.descendants()) {
      if (d->is("ul") || d->is("ol")) list_length += js_length(inner_text(*d));
    }
    // A div or form counts as a list when more than nine tenths of its text is in lists, such as
    // 95 of 100 characters. This spares it the stricter rules marked !is_list below.
    is_list = text_length > 0 && static_cast<double>(list_length) / static_cast<double>(text_length) > 0.9;
  }
  if (tag == "table" && is_data_table(node)) return false;
  if (inside_data_table(node)) return false;
  // With the default depth this looks at the four nearest ancestors only.
  if (has_ancestor(node, "code")) return false;
  // An element that holds a data table is kept with it.
  for (const Node* table : node.descendants("table")) {
    if (is_data_table(*table)) return false;
  }
  const int weight = class_weight(node, weight_classes);
  // A class of "sidebar" gives -25 and removes the block whatever it holds; with an id of "main"
  // beside it the sum is 0 and the content decides. When class weighing is off, the weight is 0
  // and this never applies.
  if (weight < 0) return true;
  const std::string text = inner_text(node);
  // Ten commas are taken as running prose and keep the block before any ratio is looked at.
  if (std::count(text.begin(), text.end(), ',') >= 10) return false;
  const double p = static_cast<double>(node.descendants("p").size());
  const double img = static_cast<double>(node.descendants("img").size());
  // The offset lets lists have many items: 103 li against 2 p gives 3 > 2 and counts against the
  // block, 102 li does not.
  const double li = static_cast<double>(node.descendants("li").size()) - 100;
  const double input = static_cast<double>(node.descendants("input").size());
  const double heading_density = text_density(node, {"h1", "h2", "h3", "h4", "h5", "h6"});
  std::size_t embeds = 0;
  for (const char* t : {"object", "embed", "iframe"}) embeds += node.descendants(t).size();
  static const std::regex ad_words("^(ad(vertising|vertisement)?|pub(licit\xC3\xA9)?|werb(ung)?)$", std::regex::icase);
  static const std::regex loading_words("^((loading|chargement|cargando)(\xE2\x80\xA6|\\.\\.\\.)?)$", std::regex::icase);
  // A block whose text is just "Loading..." goes here, before its links and images are weighed.
  if (std::regex_search(text, ad_words) || std::regex_search(text, loading_words)) return true;
  const double content_length = static_cast<double>(js_length(text));
  const double density = link_density(node);
  const double textish = text_density(node, {"span", "li", "td", "blockquote", "dl", "div", "img", "ol", "p", "pre", "table", "ul"});
  const bool figure_child = has_ancestor(node, "figure");
  // One true clause is enough. Three images with one p give 0.33 and fail outside a figure; with
  // two p the floor is 0, so a single input is too many. The weight is 0, 25 or 50 by now, so
  // "below 25" means no net class bonus. Inputs and embeds can count only for form and fieldset,
  // since prep_article has removed them before it judges tables, lists and divs.
  bool remove = (!figure_child && img > 1 && p / img < 0.5) || (!is_list && li > p) || (input > std::floor(p / 3)) ||
                (!is_list && heading_density < 0.9 && content_length < 25 && (img == 0 || img > 2) && density > 0) ||
                (!is_list && weight < 25 && density > 0.2) || (weight >= 25 && density > 0.5) ||
                ((embeds == 1 && content_length < 75) || embeds > 1) || (img == 0 && textish == 0);
  // A picture list is rescued: when no child has more than one element in it and there are as many
  // images as li, say 6 and 6, the list stays. The li are counted anew because the variable above
  // has 100 taken off.
  if (is_list && remove) {
    for (const auto& c : node.children) {
      if (!c->is_element()) continue;
      std::size_t grandchildren = 0;
      for (const auto& g : c->children) grandchildren += g->is_element();
      if (grandchildren > 1) return remove;
    }
    if (img == static_cast<double>(node.descendants("li").size())) return false;
  }
  return remove;
}

void clean_conditionally(Node& article, std::string_view tag, bool enabled, bool weight_classes) {
  if (!enabled) return;
  // remove_elements goes through the matches from last to first, so an inner block is judged
  // before the one around it, and the outer block is measured without what was dropped from it.
  // That order also keeps the pointers still to be visited valid when a detached subtree is
  // destroyed.
  remove_elements(article, tag, [&](Node& n) { return should_clean(n, tag, weight_classes); });
}

}  // namespace

// The order matters: forms and fieldsets are judged while their inputs and embeds still exist, as
// should_clean counts them. Tables, lists and divs are judged after the clutter is gone, divs
// last, so that they are measured by what remains.
void prep_article(Node& article, bool conditionally, bool weight_classes) {
  clean_styles(article);
  clean_conditionally(article, "form", conditionally, weight_classes);
  clean_conditionally(article, "fieldset", conditionally, weight_classes);
  // Embedded content and form controls never reach the copy.
  for (const char* tag : {"object", "embed", "footer", "link", "aside", "iframe", "input", "textarea", "select",
                          "button", "script", "style", "noscript", "template"}) {
    remove_elements(article, tag, [](Node&) { return true; });
  }
  // "share" (or "sharedaddy") as a word of the class or id, underscores counting as separators.
  auto shares = [](std::string match) {
    for (char& c : match) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    auto word = [&](std::size_t at) { return at < match.size() && std::isalnum(static_cast<unsigned char>(match[at])) != 0; };
    // "post_share" and "share-box" match; "shared" and "shareholder" do not, because a letter
    // follows the word. The search goes on after a failed hit, so "shared share" still matches.
    for (std::size_t at = match.find("share"); at != std::string::npos; at = match.find("share", at + 1)) {
      if (at > 0 && word(at - 1)) continue;
      if (!word(at + 5)) return true;
      if (match.compare(at, 10, "sharedaddy") == 0 && !word(at + 10)) return true;
    }
    return false;
  };
  // Only elements below each top-level child are tested, so a top-level block with such a class
  // stays. The length limit keeps larger blocks that merely carry the word.
  for (auto& top : article.children) {
    if (!top->is_element()) continue;
    remove_elements(*top, {}, [&](Node& n) {
      // The space keeps the end of the class and the start of the id from running together into
      // one word.
      const std::string match = std::string(n.attribute("class").value_or("")) + " " + std::string(n.attribute("id").value_or(""));
      return shares(match) && js_length(n.text_content()) < 500;
    });
  }
  for (const char* h : {"h1", "h2"}) {
    remove_elements(article, h, [&](Node& n) { return class_weight(n, weight_classes) < 0; });
  }
  clean_conditionally(article, "table", conditionally, weight_classes);
  clean_conditionally(article, "ul", conditionally, weight_classes);
  clean_conditionally(article, "div", conditionally, weight_classes);
  for (Node* h1 : article.descendants("h1")) set_tag(*h1, "h2");
  // A p without text survives if it holds an image; the embedded kinds have already been removed
  // above.
  remove_elements(article, "p", [](Node& p) {
    for (const char* t : {"img", "embed", "object", "iframe"}) {
      if (!p.descendants(t).empty()) return false;
    }
    return inner_text(p, false).empty();
  });
  // Going from last to first clears whole runs: in br, br, p the second br goes first, and then
  // the first one stands before the p and goes too.
  remove_elements(article, "br", [](Node& br) {
    Node* next = br.next_sibling();
    while (next != nullptr && next->is_text() && inner_text(*next, false).empty()) next = next->next_sibling();
    return next != nullptr && next->is("p");
  });
  // A table of one single cell is replaced by that cell's content. The list is in document order,
  // so an outer table is unwrapped first and a table inside its cell, moved along with it, still
  // gets its turn.
  for (Node* table : article.descendants("table")) {
    if (table->parent == nullptr) continue;
    Node* tbody = table->first_element_child();
    // Gives the sole element child if it has the wanted tag. A second element or any text that is
    // not blank gives null, so no content is lost when the table is dropped.
    auto only_child = [](const Node& n, std::string_view tag) {
      const Node* only = nullptr;
      for (const auto& c : n.children) {
        if (c->is_element()) {
          if (only != nullptr) return static_cast<Node*>(nullptr);
          only = c.get();
        } else if (c->is_text() && !inner_text(*c, false).empty()) {
          return static_cast<Node*>(nullptr);
        }
      }
      return only != nullptr && only->is(tag) ? const_cast<Node*>(only) : nullptr;
    };
    if (tbody == nullptr || !only_child(*table, "tbody")) continue;
    Node* row = only_child(*tbody, "tr");
    if (row == nullptr) continue;
    Node* cell = only_child(*row, "td");
    if (cell == nullptr) continue;
    // An empty cell counts as all phrasing and becomes a p; one block-level child makes it a div,
    // as a p may not hold blocks.
    bool all_phrasing = true;
    for (const auto& c : cell->children) all_phrasing = all_phrasing && is_phrasing(*c);
    // The cell must leave the table before the table is replaced, or it would go with it.
    auto owned = cell->detach();
    set_tag(*owned, all_phrasing ? "p" : "div");
    table->replace_with(std::move(owned));
  }
}

void post_process(Node& article, const url::Url& base) {
  // An address that cannot be parsed gives nothing, and the callers then leave the attribute as it
  // was.
  auto absolute = [&](std::string_view href) -> std::optional<std::string> {
    auto resolved = url::parse(href, base);
    if (!resolved) return std::nullopt;
    return resolved->href();
  };
  for (Node* a : article.descendants("a")) {
    const auto href = a->attribute("href");
    if (!href) continue;
    if (href->starts_with("javascript:")) {
      // A script link becomes its text.
      auto span = make_element("span");
      while (!a->children.empty()) span->append(a->children.front()->detach());
      a->replace_with(std::move(span));
      continue;
    }
    if (auto resolved = absolute(*href)) a->set_attribute("href", *resolved);
  }
  for (const char* tag : {"img", "picture", "figure", "video", "audio", "source"}) {
    for (Node* media : article.descendants(tag)) {
      if (auto src = media->attribute("src")) {
        if (auto resolved = absolute(*src)) media->set_attribute("src", *resolved);
      }
    }
  }
  // Nested wrappers with nothing else in them.
  for (Node* n : article.descendants()) {
    if (n->parent == nullptr || !(n->is("div") || n->is("section"))) continue;
    if (n->attribute("id").value_or("").starts_with("readability")) continue;
    Node* only = nullptr;
    bool single = true;
    for (const auto& c : n->children) {
      if (c->is_element()) {
        if (only != nullptr) single = false;
        only = c.get();
      } else if (c->is_text() && !inner_text(*c, false).empty()) {
        single = false;
      }
    }
    if (single && only != nullptr && (only->is("div") || only->is("section"))) {
      // The outer wrapper's attributes overwrite those of the same name on the inner one. In a
      // chain of three, the first is replaced by the second and that by the third, which ends up
      // with the outermost id.
      auto owned = only->detach();
      for (const auto& [name, value] : n->attributes) owned->set_attribute(name, value);
      n->replace_with(std::move(owned));
    }
  }
  // Classes go, but for the article's page mark and the language of code.
  for (Node* n : article.descendants()) {
    const std::string_view cls = n->attribute("class").value_or("");
    // Only a class attribute that is exactly "page" is kept; "page wide" is treated like any
    // other.
    if (cls == "page") continue;
    std::string languages;
    if (n->is("pre") || n->is("code")) {
      for (std::size_t at = 0; at < cls.size();) {
        // On a pre or code, "hl language-cpp wide" becomes "language-cpp". Without a further
        // separator the end is the string's size, which finishes the loop; double spaces yield
        // empty pieces that match nothing.
        const std::size_t end = std::min(cls.find_first_of(" \t\n\f\r", at), cls.size());
        if (cls.substr(at, end - at).starts_with("language-")) languages += (languages.empty() ? "" : " ") + std::string(cls.substr(at, end - at));
        at = end + 1;
      }
    }
    if (languages.empty()) n->remove_attribute("class");
    else n->set_attribute("class", std::move(languages));
  }
}

}  // namespace nimbrel::html::detail
