#pragma once
// The main article of a page, found by the Readability algorithm with its default settings:
// no element limit, 5 top candidates, 500 characters of text for an article. The article
// comes back as cleaned HTML in our own tree, with relative links and image sources
// resolved against the page's base (its <base href>, else its address), and without classes
// but for the "language-…" of code.
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/html/dom.h"
#include "platform/url/url.h"

namespace nimbrel::html {

struct ReadabilityOptions {
  std::size_t nb_top_candidates = 5;
  std::size_t char_threshold = 500;
};

struct Article {
  std::string title;
  std::unique_ptr<Node> content;  // a div holding the article
};

// `document` is consumed. Errors: "the page address is not absolute", "no article found".
Result<Article, std::string> extract_article(std::unique_ptr<Node> document, std::string_view address,
                                             const ReadabilityOptions& options = {});

// The page's title as the algorithm picks it from <title>, meta tags and headings.
std::string article_title(const Node& document);

namespace detail {
// Shared by the extraction's steps.
std::size_t js_length(std::string_view utf8);  // UTF-16 code units, as the algorithm counts
std::string inner_text(const Node& node, bool normalize = true);
// The first element of `tag` below `root` in document order, or null.
const Node* find_first(const Node& root, std::string_view tag);
double link_density(const Node& node);
int class_weight(const Node& node, bool weight_classes);
bool is_phrasing(const Node& node);
bool is_whitespace_node(const Node& node);
bool has_ancestor(const Node& node, std::string_view tag, int max_depth = 3);
std::unique_ptr<Node> clone(const Node& node);
// Renames an element in place.
void set_tag(Node& node, std::string tag);
// Removes every element for which `drop` holds (children first seen after their parent).
template <class F>
void remove_elements(Node& root, std::string_view tag, F drop) {
  auto nodes = root.descendants(tag);
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    if ((*it)->parent != nullptr && drop(**it)) (*it)->detach();
  }
}
// The cleaning passes over the chosen article.
void prep_article(Node& article, bool clean_conditionally, bool weight_classes);
void post_process(Node& article, const url::Url& base);
}  // namespace detail

}  // namespace nimbrel::html
