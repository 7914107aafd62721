/*
 * Works out how tree nodes relate from the bits of their indices, with no stored links. The count
 * of trailing one bits is a node's level, and the child, parent and subtree formulas start from
 * it. Paths come from repeating parent() until it gives none. With four leaves the nodes are 0 to
 * 6 and the root is 3.
 */
#include "platform/mls/tree_math.h"

namespace nimbrel::mls::tree_math {
namespace {

std::uint32_t log2(std::uint32_t x) {
  std::uint32_t k = 0;
  while ((x >> k) > 0) ++k;
  return k == 0 ? 0 : k - 1;
}

// The parent in an infinite full tree.
std::uint32_t parent_step(std::uint32_t x) {
  const std::uint32_t k = level(x);
  // The bit is set for a right child: node 5 at level 1 gives (5 | 2) ^ 4 = 3. For node 1 it is
  // clear, and 1 | 2 is 3 as well.
  const std::uint32_t b = (x >> (k + 1)) & 1;
  return (x | (1u << k)) ^ (b << (k + 1));
}

}  // namespace

std::uint32_t node_width(std::uint32_t leaves) { return leaves == 0 ? 0 : 2 * (leaves - 1) + 1; }

std::uint32_t root(std::uint32_t leaves) { return (1u << log2(node_width(leaves))) - 1; }

std::uint32_t level(std::uint32_t node) {
  std::uint32_t k = 0;
  while (((node >> k) & 1) == 1) ++k;
  return k;
}

std::optional<std::uint32_t> left(std::uint32_t node) {
  const std::uint32_t k = level(node);
  if (k == 0) return std::nullopt;
  return node ^ (1u << (k - 1));
}

std::optional<std::uint32_t> right(std::uint32_t node) {
  const std::uint32_t k = level(node);
  if (k == 0) return std::nullopt;
  return node ^ (3u << (k - 1));
}

std::optional<std::uint32_t> parent(std::uint32_t node, std::uint32_t leaves) {
  if (node == root(leaves) || node >= node_width(leaves)) return std::nullopt;
  return parent_step(node);
}

std::optional<std::uint32_t> sibling(std::uint32_t node, std::uint32_t leaves) {
  const auto p = parent(node, leaves);
  if (!p) return std::nullopt;
  return node < *p ? right(*p) : left(*p);
}

std::vector<std::uint32_t> direct_path(std::uint32_t node, std::uint32_t leaves) {
  std::vector<std::uint32_t> out;
  for (auto p = parent(node, leaves); p; p = parent(*p, leaves)) out.push_back(*p);
  return out;
}

std::vector<std::uint32_t> copath(std::uint32_t node, std::uint32_t leaves) {
  std::vector<std::uint32_t> out;
  if (node == root(leaves)) return out;
  std::vector<std::uint32_t> path{node};
  const auto up = direct_path(node, leaves);
  path.insert(path.end(), up.begin(), up.end());
  path.pop_back();  // the root has no sibling
  // Each node still in the path has a parent, so sibling() has a value. Node 0 of four leaves
  // gives 2, then 5.
  for (std::uint32_t n : path) out.push_back(*sibling(n, leaves));
  return out;
}

std::uint32_t common_ancestor(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t la = level(a) + 1, lb = level(b) + 1;
  // When one node lies under the other, or both are the same, the higher one is the answer.
  if (la <= lb && (a >> lb) == (b >> lb)) return b;
  if (lb <= la && (a >> la) == (b >> la)) return a;
  std::uint32_t k = 0;
  while (a != b) {
    a >>= 1;
    b >>= 1;
    ++k;
  }
  // Nodes 0 and 4 become equal after three shifts, which gives 0 + 4 - 1 = 3.
  return (a << k) + (1u << (k - 1)) - 1;
}

bool in_subtree(std::uint32_t descendant, std::uint32_t ancestor) {
  // A node at level k reaches 2^k - 1 indices to each side, so 5 covers 4 to 6.
  const std::uint32_t span = (1u << level(ancestor)) - 1;
  return descendant + span >= ancestor && descendant <= ancestor + span;
}

}  // namespace nimbrel::mls::tree_math
