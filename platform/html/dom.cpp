/*
 * Turns HTML text into a tree of owned nodes, lets callers search and rearrange it, and writes it
 * back as markup. Parsing measures the nesting first, runs gumbo, copies its tree into nodes and
 * then frees gumbo's output, so the result borrows nothing from it. A parent owns its children
 * through unique_ptr while each child points back with a raw pointer; the methods that move nodes
 * must update both sides together. Positions are not stored but found by searching the parent's
 * children.
 */
#include "platform/html/dom.h"

#include <gumbo.h>

#include <algorithm>

namespace nimbrel::html {

// The view points into this node's own string, so changing or removing the attribute can
// invalidate it. An attribute present with an empty value gives an empty view, not nullopt.
std::optional<std::string_view> Node::attribute(std::string_view name) const {
  for (const auto& [n, v] : attributes) {
    if (n == name) return std::string_view(v);
  }
  return std::nullopt;
}

void Node::set_attribute(std::string_view name, std::string value) {
  for (auto& [n, v] : attributes) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  attributes.emplace_back(std::string(name), std::move(value));
}

void Node::remove_attribute(std::string_view name) {
  std::erase_if(attributes, [&](const auto& a) { return a.first == name; });
}

// A linear search. 0 is also the answer for a node without a parent, so callers check parent
// before relying on it.
std::size_t Node::index_in_parent() const {
  if (parent == nullptr) return 0;
  const auto& siblings = parent->children;
  for (std::size_t i = 0; i < siblings.size(); ++i) {
    if (siblings[i].get() == this) return i;
  }
  return 0;
}

Node* Node::next_sibling() const {
  if (parent == nullptr) return nullptr;
  const std::size_t i = index_in_parent() + 1;
  return i < parent->children.size() ? parent->children[i].get() : nullptr;
}

Node* Node::previous_sibling() const {
  if (parent == nullptr) return nullptr;
  const std::size_t i = index_in_parent();
  return i > 0 ? parent->children[i - 1].get() : nullptr;
}

Node* Node::first_element_child() const {
  for (const auto& c : children) {
    if (c->is_element()) return c.get();
  }
  return nullptr;
}

// Answers null for a node that has no parent, since no unique_ptr to it can be taken from a list.
std::unique_ptr<Node> Node::detach() {
  if (parent == nullptr) return nullptr;
  auto& siblings = parent->children;
  auto it = siblings.begin() + static_cast<std::ptrdiff_t>(index_in_parent());
  // Ownership must leave the slot before the erase; otherwise erasing it would destroy this very
  // node.
  std::unique_ptr<Node> self = std::move(*it);
  siblings.erase(it);
  parent = nullptr;
  return self;
}

Node* Node::append(std::unique_ptr<Node> child) {
  child->parent = this;
  children.push_back(std::move(child));
  return children.back().get();
}

// A null reference, or one that is not a direct child of this node, makes the child go last. The
// pointer returned is borrowed; this node owns the child.
Node* Node::insert_before(std::unique_ptr<Node> child, Node* reference) {
  if (reference == nullptr || reference->parent != this) return append(std::move(child));
  child->parent = this;
  auto it = children.begin() + static_cast<std::ptrdiff_t>(reference->index_in_parent());
  return children.insert(it, std::move(child))->get();
}

// The replacement takes over the same slot, so the siblings keep their positions. Without a parent
// the answer is null and the replacement, already handed over, is destroyed on return.
std::unique_ptr<Node> Node::replace_with(std::unique_ptr<Node> replacement) {
  Node* p = parent;
  if (p == nullptr) return nullptr;
  replacement->parent = p;
  auto& slot = p->children[index_in_parent()];
  std::unique_ptr<Node> self = std::move(slot);
  slot = std::move(replacement);
  self->parent = nullptr;
  return self;
}

std::string Node::text_content() const {
  std::string out;
  // An explicit stack instead of recursion, so deep trees do not use up the call stack. Children
  // are pushed last to first: for A, B the stack holds B, A and A is popped first, which gives
  // document order.
  std::vector<const Node*> stack{this};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n->is_text()) out += n->text;
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
  }
  return out;
}

// The walk starts from the children, so this node is not in its own result. An empty name matches
// every element.
std::vector<Node*> Node::descendants(std::string_view name) const {
  std::vector<Node*> out;
  std::vector<Node*> stack;
  for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (!n->is_element()) continue;
    if (name.empty() || n->tag == name) out.push_back(n);
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
  }
  return out;
}

std::unique_ptr<Node> make_element(std::string tag) {
  auto n = std::make_unique<Node>();
  n->kind = Node::Kind::element;
  n->tag = std::move(tag);
  return n;
}

std::unique_ptr<Node> make_text(std::string text) {
  auto n = std::make_unique<Node>();
  n->kind = Node::Kind::text;
  n->text = std::move(text);
  return n;
}

namespace {

// Tags gumbo does not know have no normalized name, so theirs is cut out of the source text. That
// slice points into the parsed input, which must still be alive here.
std::string element_name(const GumboElement& e) {
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece piece = e.original_tag;
  // Narrows the piece in place from the whole tag to its name: <My-Tag id="x"> becomes My-Tag,
  // lowered below to my-tag.
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data, piece.length);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return name;
}

// Copies gumbo's tree without recursion.
std::unique_ptr<Node> copy_tree(const GumboNode* root) {
  auto document = std::make_unique<Node>();
  document->kind = Node::Kind::document;
  // Pairs each gumbo node still to copy with its parent's finished copy. Those raw pointers stay
  // valid as children lists grow, because the nodes live on the heap and only their unique_ptrs
  // move.
  std::vector<std::pair<const GumboNode*, Node*>> stack;
  const GumboVector& top = root->v.document.children;
  for (unsigned i = top.length; i-- > 0;) stack.emplace_back(static_cast<const GumboNode*>(top.data[i]), document.get());
  while (!stack.empty()) {
    auto [g, parent] = stack.back();
    stack.pop_back();
    switch (g->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& e = g->v.element;
        auto node = make_element(element_name(e));
        for (unsigned i = 0; i < e.attributes.length; ++i) {
          const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
          node->attributes.emplace_back(a->name, a->value);
        }
        Node* added = parent->append(std::move(node));
        for (unsigned i = e.children.length; i-- > 0;) {
          stack.emplace_back(static_cast<const GumboNode*>(e.children.data[i]), added);
        }
        break;
      }
      // CDATA and white-space runs become ordinary text nodes, so later code has one kind of text
      // to handle.
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        parent->append(make_text(g->v.text.text));
        break;
      case GUMBO_NODE_COMMENT: {
        auto c = std::make_unique<Node>();
        c->kind = Node::Kind::comment;
        c->text = g->v.text.text;
        parent->append(std::move(c));
        break;
      }
      default:
        break;
    }
  }
  return document;
}

}  // namespace

Result<std::unique_ptr<Node>, std::string> parse_document(std::string_view html) {
  // Counting stops by default at 2001, one past the maximum of 2000, which is enough to tell a
  // refused page from one exactly at the limit.
  if (nesting_depth(html) > max_nesting_depth) return fail(std::string("the page nests too deeply"));
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // the error list is never read; collecting it costs time
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  if (output == nullptr) return fail(std::string("the page could not be parsed"));
  auto tree = copy_tree(output->document);
  // Must follow the copy, which reads gumbo's nodes; the copied strings are the tree's own.
  gumbo_destroy_output(&options, output);
  return tree;
}

namespace {

void escape(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        // A quotation mark would end an attribute value but is harmless in text, where it falls
        // through and is written as it is.
        if (attribute) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default: out += c;
    }
  }
}

}  // namespace

// Comments yield nothing, and a document node yields just its children's markup. Recurses once per
// level, so the call stack grows with the tree's depth.
std::string outer_html(const Node& node) {
  std::string out;
  if (node.is_text()) {
    escape(out, node.text, false);
    return out;
  }
  if (node.kind == Node::Kind::comment) return out;
  if (node.is_element()) {
    out += '<' + node.tag;
    for (const auto& [n, v] : node.attributes) {
      out += ' ' + n + "=\"";
      escape(out, v, true);
      out += '"';
    }
    out += '>';
  }
  for (const auto& c : node.children) out += outer_html(*c);
  if (node.is_element()) out += "</" + node.tag + '>';
  return out;
}

}  // namespace nimbrel::html
