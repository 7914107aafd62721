/*
 * Keeps the public key tree in one flat array, with leaves at even indexes, parents at odd ones
 * and an empty optional for a blank node. Resolutions, tree hashes and parent hashes are computed
 * from that array on demand. Leaf changes blank the parents above or mark the new leaf there, and
 * create_path and merge_path fill them again from a chain of path secrets. Both install the parent
 * keys first, then the parent hashes, then the leaf, and then compute the tree hash, as each step
 * reads what the earlier ones wrote. Private keys go to the caller and are not kept in the tree.
 */
#include "platform/mls/ratchet_tree.h"

#include <algorithm>
#include <set>

#include "platform/mls/tree_math.h"

namespace nimbrel::mls {
namespace {

// Rounds up to a power of two: 5 leaves give 8, by way of 1, 2 and 4. Both 0 and 1 give 1.
std::uint32_t full_leaf_count(std::uint32_t leaves) {
  std::uint32_t n = 1;
  while (n < leaves) n *= 2;
  return n;
}

// The child of `parent` on the side away from `leaf_node`.
std::uint32_t copath_child(std::uint32_t parent, std::uint32_t leaf_node) {
  // parent must not be a leaf, as its children are dereferenced unchecked. With four leaves,
  // parent 3 and leaf node 0, the left child 1 contains the leaf, so the answer is 5.
  const std::uint32_t l = *tree_math::left(parent);
  return tree_math::in_subtree(leaf_node, l) ? *tree_math::right(parent) : l;
}

}  // namespace

// The key pair comes from a side branch of the path secret, under another label than the step to
// the next secret. Someone who holds only the node's private key therefore cannot work out the
// secrets above it.
HpkeKeyPair node_key_pair(BytesView path_secret) {
  const Secret node_secret = derive_secret(path_secret, "node");
  return hpke_derive_key_pair(view(node_secret));
}

// A one-way step: a member who learns one path secret can compute those further up, but none below
// it.
Secret next_path_secret(BytesView path_secret) { return derive_secret(path_secret, "path"); }

RatchetTree::RatchetTree(LeafNode creator) { nodes_.emplace_back(Node(std::move(creator))); }

MlsResult<RatchetTree> RatchetTree::from_nodes(RatchetTreeNodes nodes) {
  if (nodes.empty()) return fail(Error{"empty ratchet tree"});
  // to_nodes cuts trailing blanks, so a list that ends in one was not written in the single form
  // allowed for a tree.
  if (!nodes.back()) return fail(Error{"ratchet tree ends in a blank node"});
  // The last node must be a leaf, which sits at an even index, so the count is odd.
  if (nodes.size() % 2 == 0) return fail(Error{"ratchet tree of even node count"});
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i]) continue;
    const bool leaf = std::holds_alternative<LeafNode>(*nodes[i]);
    if (leaf != (i % 2 == 0)) return fail(Error{"ratchet tree node of the wrong kind"});
  }
  RatchetTree t;
  t.nodes_ = std::move(nodes);
  // Puts back the blanks that the encoding dropped. Five nodes hold 3 leaves, which round up to 4,
  // so the array grows to 7 nodes. This must come before the check below, which uses the full leaf
  // count.
  const std::uint32_t leaves = full_leaf_count(t.leaf_count());
  t.nodes_.resize(tree_math::node_width(leaves));
  // Unmerged leaves must lie below the parent that lists them.
  for (std::uint32_t i = 1; i < t.node_count(); i += 2) {
    if (const ParentNode* p = t.parent(i)) {
      // resolution() turns these leaf indexes into node indexes without a check of its own, so
      // they have to be in range from here on.
      for (std::uint32_t leaf : p->unmerged_leaves) {
        if (!tree_math::in_subtree(tree_math::leaf_to_node(leaf), i) ||
            leaf >= t.leaf_count()) {
          return fail(Error{"unmerged leaf outside its parent's subtree"});
        }
      }
    }
  }
  return t;
}

RatchetTreeNodes RatchetTree::to_nodes() const {
  // Trims a copy, since nodes_ must keep its full width. With leaves 0 to 2 taken out of four, 5
  // nodes go out in place of 7.
  RatchetTreeNodes out = nodes_;
  while (!out.empty() && !out.back()) out.pop_back();
  return out;
}

Bytes RatchetTree::encode() const {
  Writer w;
  write_ratchet_tree(w, to_nodes());
  return std::move(w).take();
}

const LeafNode* RatchetTree::leaf(std::uint32_t leaf_index) const {
  const std::uint32_t n = tree_math::leaf_to_node(leaf_index);
  // An index past the end and a blank leaf give the same null answer, so callers can ask about any
  // leaf without a check first.
  if (n >= nodes_.size() || !nodes_[n]) return nullptr;
  return std::get_if<LeafNode>(&*nodes_[n]);
}

const ParentNode* RatchetTree::parent(std::uint32_t node) const {
  if (node >= nodes_.size() || !nodes_[node]) return nullptr;
  // Also null for a leaf position, since the node there is of the other kind.
  return std::get_if<ParentNode>(&*nodes_[node]);
}

// The node must exist and be non-blank; neither is checked. Indexes from resolution() are the
// usual source.
const Bytes& RatchetTree::encryption_key(std::uint32_t node) const {
  if (const auto* l = std::get_if<LeafNode>(&*nodes_[node])) return l->encryption_key;
  return std::get<ParentNode>(*nodes_[node]).encryption_key;
}

// Lists the nodes whose keys together reach the members below this node. A set node stands for
// itself plus its unmerged leaves, which do not know its private key; a blank parent is replaced
// by its children's resolutions. If 3 and 5 are blank, 1 lists leaf 1 as unmerged and only leaf 2
// is set under 5, resolution(3) is 1, 2, 4. The order matters, because path ciphertexts are
// matched to it by position.
std::vector<std::uint32_t> RatchetTree::resolution(std::uint32_t node) const {
  if (nodes_[node]) {
    std::vector<std::uint32_t> out{node};
    if (const ParentNode* p = parent(node)) {
      for (std::uint32_t leaf : p->unmerged_leaves) out.push_back(tree_math::leaf_to_node(leaf));
    }
    return out;
  }
  if (tree_math::is_leaf(node)) return {};
  auto out = resolution(*tree_math::left(node));
  const auto right = resolution(*tree_math::right(node));
  out.insert(out.end(), right.begin(), right.end());
  return out;
}

std::vector<std::uint32_t> RatchetTree::filtered_direct_path(std::uint32_t leaf_index) const {
  const std::uint32_t node = tree_math::leaf_to_node(leaf_index);
  std::vector<std::uint32_t> out;
  // A parent is dropped when nobody sits on its other side, as there would be no one to encrypt
  // its secret to. With only leaves 0 and 2 of four set, the path of leaf 0 is 1 and 3, but 1
  // drops out because node 2 is blank.
  for (std::uint32_t p : tree_math::direct_path(node, leaf_count())) {
    if (!resolution(copath_child(p, node)).empty()) out.push_back(p);
  }
  return out;
}

// Hashes the subtree as if the leaves in removed were blank and on no unmerged list. This gives
// back the hash from before those leaves were added, which parent_hash needs; an empty list gives
// the ordinary tree hash.
Bytes RatchetTree::tree_hash_filtered(std::uint32_t node,
                                      const std::vector<std::uint32_t>& removed) const {
  Writer w;
  if (tree_math::is_leaf(node)) {
    const std::uint32_t leaf_index = tree_math::node_to_leaf(node);
    const bool gone = std::find(removed.begin(), removed.end(), leaf_index) != removed.end();
    w.u8(1);
    // The index is part of the hash, so the same leaf in another position hashes differently, and
    // so do two blank leaves.
    w.u32(leaf_index);
    const LeafNode* l = gone ? nullptr : leaf(leaf_index);
    w.boolean(l != nullptr);
    if (l) l->write(w);
  } else {
    w.u8(2);
    const ParentNode* p = parent(node);
    w.boolean(p != nullptr);
    if (p) {
      if (removed.empty()) {
        p->write(w);
      } else {
        // Filters a copy, as hashing must not alter the stored unmerged list.
        ParentNode filtered = *p;
        std::erase_if(filtered.unmerged_leaves, [&](std::uint32_t l) {
          return std::find(removed.begin(), removed.end(), l) != removed.end();
        });
        filtered.write(w);
      }
    }
    w.bytes(tree_hash_filtered(*tree_math::left(node), removed));
    w.bytes(tree_hash_filtered(*tree_math::right(node), removed));
  }
  return hash(w.data());
}

Bytes RatchetTree::tree_hash(std::uint32_t node) const { return tree_hash_filtered(node, {}); }

Bytes RatchetTree::tree_hash() const { return tree_hash(tree_math::root(leaf_count())); }

// The parent node must not be blank. Its unmerged leaves are taken out of the sibling's hash, so
// members added after the parent was set do not break the link that the node below already holds.
Bytes RatchetTree::parent_hash(std::uint32_t parent_node, std::uint32_t sibling) const {
  const ParentNode& p = std::get<ParentNode>(*nodes_[parent_node]);
  Writer w;
  w.bytes(p.encryption_key);
  w.bytes(p.parent_hash);
  w.bytes(tree_hash_filtered(sibling, p.unmerged_leaves));
  return hash(w.data());
}

// Each set parent must be vouched for by a node below it that stores the matching parent hash.
// Both children are tried, since the commit that set the parent may have come from either side. A
// tree with no set parents passes.
bool RatchetTree::parent_hashes_valid() const {
  for (std::uint32_t i = 1; i < node_count(); i += 2) {
    const ParentNode* p = parent(i);
    if (!p) continue;
    bool chained = false;
    for (const auto& [child, sibling] : {std::pair{*tree_math::left(i), *tree_math::right(i)},
                                        std::pair{*tree_math::right(i), *tree_math::left(i)}}) {
      const Bytes expected = parent_hash(i, sibling);
      for (std::uint32_t d : resolution(child)) {
        // A leaf still unmerged at this parent was added after the parent was set, so it cannot be
        // the one that committed to it.
        if (tree_math::is_leaf(d) &&
            std::find(p->unmerged_leaves.begin(), p->unmerged_leaves.end(),
                      tree_math::node_to_leaf(d)) != p->unmerged_leaves.end()) {
          continue;
        }
        const Bytes* have = nullptr;
        if (const auto* l = std::get_if<LeafNode>(&*nodes_[d])) {
          // Only a leaf made by a commit carries a parent hash, so other leaves count as no match.
          if (l->source == LeafNodeSource::commit) have = &l->parent_hash;
        } else {
          have = &std::get<ParentNode>(*nodes_[d]).parent_hash;
        }
        if (have && *have == expected) chained = true;
      }
    }
    if (!chained) return false;
  }
  return true;
}

MlsResult<void> RatchetTree::verify_leaves(BytesView group_id) const {
  std::set<Bytes> encryption_keys, signature_keys;
  for (std::uint32_t i = 0; i < node_count(); ++i) {
    if (!nodes_[i]) continue;
    // Leaves and parents share one set, so a parent may not reuse a leaf's key either.
    if (!encryption_keys.insert(encryption_key(i)).second) {
      return fail(Error{"duplicate encryption key in the ratchet tree"});
    }
    if (const auto* l = std::get_if<LeafNode>(&*nodes_[i])) {
      if (!signature_keys.insert(l->signature_key).second) {
        return fail(Error{"duplicate signature key in the ratchet tree"});
      }
      if (!l->verify(group_id, tree_math::node_to_leaf(i))) {
        return fail(Error{"invalid leaf node signature"});
      }
    }
  }
  return {};
}

void RatchetTree::extend() {
  // Doubling keeps existing indexes valid: 4 leaves in 7 nodes become 8 in 15, and the old root 3
  // becomes the left child of the new root 7. An empty tree has leaf count 0, which doubling would
  // leave at 0, so it starts at 1.
  const std::uint32_t leaves = nodes_.empty() ? 1 : 2 * leaf_count();
  nodes_.resize(tree_math::node_width(leaves));
}

void RatchetTree::truncate() {
  // Halves the tree while its right half has no leaves. With 8 leaves and only 0 to 2 set, it
  // shrinks to 4 and stops there, because leaf 2 is in the right half. One leaf always remains,
  // even a blank one.
  while (leaf_count() > 1) {
    const std::uint32_t half = leaf_count() / 2;
    bool right_blank = true;
    for (std::uint32_t l = half; l < leaf_count(); ++l) {
      if (leaf(l)) right_blank = false;
    }
    if (!right_blank) break;
    nodes_.resize(tree_math::node_width(half));
  }
}

std::uint32_t RatchetTree::add_leaf(LeafNode leaf_node) {
  std::uint32_t index = 0;
  while (index < leaf_count() && nodes_[tree_math::leaf_to_node(index)]) ++index;
  // With no blank leaf, index equals the old leaf count and exists only after the tree has grown.
  // Four full leaves give index 4, node 8.
  if (index == leaf_count()) extend();
  const std::uint32_t node = tree_math::leaf_to_node(index);
  nodes_[node] = Node(std::move(leaf_node));
  for (std::uint32_t p : tree_math::direct_path(node, leaf_count())) {
    // The newcomer does not know the private keys of these parents. Listing it makes resolution()
    // add its leaf, so it still gets what is encrypted to them.
    if (nodes_[p]) std::get<ParentNode>(*nodes_[p]).unmerged_leaves.push_back(index);
  }
  return index;
}

void RatchetTree::update_leaf(std::uint32_t leaf_index, LeafNode leaf_node) {
  const std::uint32_t node = tree_math::leaf_to_node(leaf_index);
  nodes_[node] = Node(std::move(leaf_node));
  // The path's keys belong to the member's former state, so they are dropped until a commit sets
  // new ones.
  for (std::uint32_t p : tree_math::direct_path(node, leaf_count())) nodes_[p].reset();
}

void RatchetTree::remove_leaf(std::uint32_t leaf_index) {
  const std::uint32_t node = tree_math::leaf_to_node(leaf_index);
  nodes_[node].reset();
  // Blanking also discards the unmerged lists above, so no parent still names the removed leaf.
  // This must come before truncate(), which can cut away the very nodes that this path names.
  for (std::uint32_t p : tree_math::direct_path(node, leaf_count())) nodes_[p].reset();
  truncate();
}

std::optional<std::uint32_t> RatchetTree::find_leaf(const LeafNode& leaf_node) const {
  for (std::uint32_t i = 0; i < leaf_count(); ++i) {
    const LeafNode* l = leaf(i);
    // Compares only the signature key, so a member is still found after its encryption key has
    // changed.
    if (l && l->signature_key == leaf_node.signature_key) return i;
  }
  return std::nullopt;
}

void RatchetTree::install_path(std::uint32_t sender, const std::vector<std::uint32_t>& filtered,
                               const std::vector<Bytes>& keys) {
  const std::uint32_t node = tree_math::leaf_to_node(sender);
  // The whole direct path is blanked and not just the filtered part, so a parent that was filtered
  // out does not keep an old key.
  for (std::uint32_t p : tree_math::direct_path(node, leaf_count())) nodes_[p].reset();
  for (std::size_t i = 0; i < filtered.size(); ++i) {
    // keys[i] belongs to filtered[i]. The new parent starts with an empty parent hash, filled in
    // by set_parent_hashes, and no unmerged leaves.
    nodes_[filtered[i]] = Node(ParentNode{keys[i], {}, {}});
  }
}

Bytes RatchetTree::set_parent_hashes(std::uint32_t sender,
                                     const std::vector<std::uint32_t>& filtered) {
  const std::uint32_t leaf_node = tree_math::leaf_to_node(sender);
  Bytes below;  // the hash that the next node down commits to
  // Goes from the top down, since a node's hash covers its own parent_hash field. For filtered
  // nodes 1 and 3 and sender leaf 0, node 3 gets the empty hash, node 1 the hash of 3 with sibling
  // 5, and the leaf is handed the hash of 1 with sibling 2. An empty path returns an empty hash.
  for (std::size_t i = filtered.size(); i-- > 0;) {
    std::get<ParentNode>(*nodes_[filtered[i]]).parent_hash = below;
    below = parent_hash(filtered[i], copath_child(filtered[i], leaf_node));
  }
  return below;
}

MlsResult<RatchetTree::CreatedPath> RatchetTree::create_path(
    std::uint32_t sender, LeafNode leaf_node, const SigningKey& signer,
    GroupContext& context, const std::vector<std::uint32_t>& excluded) {
  const std::vector<std::uint32_t> filtered = filtered_direct_path(sender);
  CreatedPath out;
  std::vector<Secret> path_secrets;
  std::vector<Bytes> keys;
  Secret secret = to_secret(random_bytes(hash_size));
  // Each filtered node uses up one secret, and parents left out use none. For nodes 1 and 3, the
  // random secret serves 1, the next serves 3, and the one after that is the commit secret.
  for (std::uint32_t p : filtered) {
    const HpkeKeyPair pair = node_key_pair(view(secret));
    keys.emplace_back(pair.public_key.begin(), pair.public_key.end());
    out.private_keys[p] = to_secret(pair.private_key.view());
    out.path_secrets[p] = secret;
    path_secrets.push_back(secret);
    secret = next_path_secret(view(secret));
  }
  out.commit_secret = std::move(secret);

  install_path(sender, filtered, keys);
  const HpkeKeyPair leaf_pair = hpke_generate_key_pair();
  leaf_node.encryption_key.assign(leaf_pair.public_key.begin(), leaf_pair.public_key.end());
  leaf_node.source = LeafNodeSource::commit;
  leaf_node.parent_hash = set_parent_hashes(sender, filtered);
  // Signing comes after the key, source and parent hash are set, as the signature covers them.
  leaf_node.sign(signer, context.group_id, sender);
  out.private_keys[tree_math::leaf_to_node(sender)] = to_secret(leaf_pair.private_key.view());
  nodes_[tree_math::leaf_to_node(sender)] = Node(leaf_node);
  context.tree_hash = tree_hash();

  // Encoded only once the new tree hash is in place. merge_path decrypts against the context at
  // the same stage, and a different tree hash would make decryption fail.
  const Bytes context_bytes = context.encode();
  out.path.leaf_node = std::move(leaf_node);
  const std::uint32_t sender_node = tree_math::leaf_to_node(sender);
  for (std::size_t i = 0; i < filtered.size(); ++i) {
    UpdatePathNode n{keys[i], {}};
    for (std::uint32_t target : resolution(copath_child(filtered[i], sender_node))) {
      if (tree_math::is_leaf(target) &&
          std::find(excluded.begin(), excluded.end(), tree_math::node_to_leaf(target)) !=
              excluded.end()) {
        // Added members get their path secret through the welcome. The receiver must skip the same
        // leaves, or its ciphertext count and positions would not agree.
        continue;
      }
      NIMBREL_MLS_TRY(sealed, encrypt_with_label(encryption_key(target), "UpdatePathNode",
                                                 context_bytes, view(path_secrets[i])));
      n.encrypted_path_secret.push_back({std::move(sealed.enc), std::move(sealed.ciphertext)});
    }
    out.path.nodes.push_back(std::move(n));
  }
  return out;
}

MlsResult<RatchetTree::MergedPath> RatchetTree::merge_path(
    std::uint32_t sender, const UpdatePath& path, std::uint32_t receiver,
    const PrivateKeys& receiver_keys, GroupContext& context,
    const std::vector<std::uint32_t>& excluded) {
  if (sender >= leaf_count() || receiver >= leaf_count() || sender == receiver) {
    return fail(Error{"invalid update path sender"});
  }
  const std::vector<std::uint32_t> filtered = filtered_direct_path(sender);
  if (path.nodes.size() != filtered.size()) {
    return fail(Error{"update path length does not match the filtered direct path"});
  }
  if (path.leaf_node.source != LeafNodeSource::commit) {
    return fail(Error{"update path leaf is not a commit leaf"});
  }
  if (!path.leaf_node.verify(context.group_id, sender)) {
    return fail(Error{"invalid update path leaf signature"});
  }
  const std::uint32_t sender_node = tree_math::leaf_to_node(sender);
  const std::uint32_t receiver_node = tree_math::leaf_to_node(receiver);
  // Where the receiver's secrets come from, read before the tree changes.
  std::size_t level = 0;
  while (level < filtered.size() && !tree_math::in_subtree(receiver_node, filtered[level])) ++level;
  // level is now the lowest filtered parent above both sender and receiver. For sender leaf 0,
  // receiver leaf 3 and filtered nodes 1 and 3, it is 1, which means node 3.
  if (level == filtered.size()) return fail(Error{"receiver not below the update path"});
  std::vector<std::uint32_t> targets;
  // Repeats the loop in create_path, so that position i in targets is the node that ciphertext i
  // was sealed to.
  for (std::uint32_t t : resolution(copath_child(filtered[level], sender_node))) {
    if (tree_math::is_leaf(t) &&
        std::find(excluded.begin(), excluded.end(), tree_math::node_to_leaf(t)) != excluded.end()) {
      continue;
    }
    targets.push_back(t);
  }
  // The ciphertext is later indexed by a position in targets, so the counts must agree.
  if (path.nodes[level].encrypted_path_secret.size() != targets.size()) {
    return fail(Error{"update path node has the wrong number of ciphertexts"});
  }

  std::vector<Bytes> keys;
  for (const UpdatePathNode& n : path.nodes) keys.push_back(n.encryption_key);
  install_path(sender, filtered, keys);
  const Bytes leaf_parent_hash = set_parent_hashes(sender, filtered);
  // The sender signed this hash in its leaf, and it was recomputed here from the received keys. A
  // match ties those parent keys to the signature.
  if (path.leaf_node.parent_hash != leaf_parent_hash) {
    return fail(Error{"update path parent hash mismatch"});
  }
  nodes_[sender_node] = Node(path.leaf_node);
  context.tree_hash = tree_hash();

  std::size_t target = 0;
  while (target < targets.size() && !receiver_keys.contains(targets[target])) ++target;
  // The search stops at the first target whose private key the receiver holds, be it its own leaf
  // or a parent.
  if (target == targets.size()) return fail(Error{"no key to decrypt the update path"});
  const HpkeCiphertext& ct = path.nodes[level].encrypted_path_secret[target];
  NIMBREL_MLS_TRY(secret, decrypt_with_label(view(receiver_keys.at(targets[target])),
                                             "UpdatePathNode", context.encode(), ct.kem_output,
                                             ct.ciphertext));
  MergedPath out;
  // Kept apart, because the loop below overwrites secret with each step up.
  out.path_secret = secret;
  // Starts at the shared parent: the filtered nodes below it are on the sender's side, and their
  // secrets stay unknown to the receiver.
  for (std::size_t i = level; i < filtered.size(); ++i) {
    const HpkeKeyPair pair = node_key_pair(view(secret));
    // Each key derived must equal the public one in the path, or members would hold private keys
    // that do not fit the tree.
    if (!std::equal(pair.public_key.begin(), pair.public_key.end(), keys[i].begin(),
                    keys[i].end())) {
      return fail(Error{"update path key does not match its path secret"});
    }
    out.private_keys[filtered[i]] = to_secret(pair.private_key.view());
    secret = next_path_secret(view(secret));
  }
  // One step past the top node, the same secret that create_path returned to the sender.
  out.commit_secret = std::move(secret);
  return out;
}

}  // namespace nimbrel::mls
