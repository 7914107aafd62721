#pragma once
// A small mutable HTML document tree, built from gumbo's parse and owned by us: the article
// extraction moves, renames and drops nodes, which gumbo's read-only tree does not allow.
// Tag and attribute names are lower case; texts are UTF-8 as parsed (entities decoded).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"

namespace nimbrel::html {

// Deeper documents are refused before gumbo sees them: its tree building slows down with the
// square of the nesting depth.
inline constexpr std::size_t max_nesting_depth = 2000;

struct Node {
  enum class Kind { document, element, text, comment };
  Kind kind = Kind::element;
  std::string tag;   // elements only
  std::string text;  // text and comments
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::unique_ptr<Node>> children;
  Node* parent = nullptr;

  bool is_element() const { return kind == Kind::element; }
  bool is_text() const { return kind == Kind::text; }
  bool is(std::string_view name) const { return kind == Kind::element && tag == name; }

  std::optional<std::string_view> attribute(std::string_view name) const;
  void set_attribute(std::string_view name, std::string value);
  void remove_attribute(std::string_view name);

  std::size_t index_in_parent() const;
  Node* next_sibling() const;
  Node* previous_sibling() const;
  Node* first_element_child() const;

  // Detaches this node from its parent and hands it back.
  std::unique_ptr<Node> detach();
  Node* append(std::unique_ptr<Node> child);
  Node* insert_before(std::unique_ptr<Node> child, Node* reference);
  // Puts `replacement` where this node stands; answers this node, detached.
  std::unique_ptr<Node> replace_with(std::unique_ptr<Node> replacement);

  // The concatenated text of every text node below (document order).
  std::string text_content() const;
  // Elements below this node, depth first, in document order.
  std::vector<Node*> descendants(std::string_view tag = {}) const;
};

std::unique_ptr<Node> make_element(std::string tag);
std::unique_ptr<Node> make_text(std::string text);

// Parses a whole HTML5 document. The one error is the nesting refusal, whose text is
// "the page nests too deeply".
Result<std::unique_ptr<Node>, std::string> parse_document(std::string_view html);

// The deepest element nesting of the markup as HTML's tree building would make it, closing
// void elements at once and the elements that later tags close implicitly. Stops counting
// past `limit`.
std::size_t nesting_depth(std::string_view html, std::size_t limit = max_nesting_depth + 1);

// The element's markup with its children, attributes escaped (for tests and debugging).
std::string outer_html(const Node& node);

}  // namespace nimbrel::html
