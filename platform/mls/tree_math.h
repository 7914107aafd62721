#pragma once
// Array-based left-balanced binary trees: leaves at even node indices, parents at odd.
// Node indices are 32-bit; a tree of n leaves has 2n - 1 nodes.
#include <cstdint>
#include <optional>
#include <vector>

namespace nimbrel::mls::tree_math {

std::uint32_t node_width(std::uint32_t leaves);
std::uint32_t root(std::uint32_t leaves);
std::uint32_t level(std::uint32_t node);  // 0 for leaves
inline bool is_leaf(std::uint32_t node) { return node % 2 == 0; }
inline std::uint32_t leaf_to_node(std::uint32_t leaf) { return 2 * leaf; }
inline std::uint32_t node_to_leaf(std::uint32_t node) { return node / 2; }

// None for a leaf (children) and for the root (parent, sibling). The tree is taken as
// full: a parent of a node at the right edge may lie beyond the node width.
std::optional<std::uint32_t> left(std::uint32_t node);
std::optional<std::uint32_t> right(std::uint32_t node);
std::optional<std::uint32_t> parent(std::uint32_t node, std::uint32_t leaves);
std::optional<std::uint32_t> sibling(std::uint32_t node, std::uint32_t leaves);

// Parents from the node's parent up to and including the root.
std::vector<std::uint32_t> direct_path(std::uint32_t node, std::uint32_t leaves);
// The sibling of the node and of each node of its direct path but the root.
std::vector<std::uint32_t> copath(std::uint32_t node, std::uint32_t leaves);
std::uint32_t common_ancestor(std::uint32_t a, std::uint32_t b);
// Whether `descendant` lies in the subtree under `ancestor` (or is it).
bool in_subtree(std::uint32_t descendant, std::uint32_t ancestor);

}  // namespace nimbrel::mls::tree_math
