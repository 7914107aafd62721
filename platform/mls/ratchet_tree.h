#pragma once
// The public ratchet tree: nodes, resolution, tree hash, parent hashes, leaf changes and
// the TreeKEM UpdatePath (create and process). The tree always has a power-of-two
// number of leaves; its encoding drops the trailing blank nodes.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/mls/messages.h"

namespace nimbrel::mls {

// Private keys of the nodes this member holds: its leaf and the parents it knows.
using PrivateKeys = std::map<std::uint32_t, Secret>;  // node index -> HPKE private key

class RatchetTree {
 public:
  RatchetTree() = default;
  // The one-member tree of a new group.
  explicit RatchetTree(LeafNode creator);
  // Refuses node kinds on the wrong positions, a blank last node and an empty tree.
  static MlsResult<RatchetTree> from_nodes(RatchetTreeNodes nodes);
  RatchetTreeNodes to_nodes() const;
  Bytes encode() const;

  std::uint32_t leaf_count() const { return static_cast<std::uint32_t>((nodes_.size() + 1) / 2); }
  std::uint32_t node_count() const { return static_cast<std::uint32_t>(nodes_.size()); }
  bool is_blank(std::uint32_t node) const { return !nodes_[node].has_value(); }
  const LeafNode* leaf(std::uint32_t leaf_index) const;
  const ParentNode* parent(std::uint32_t node) const;
  const std::optional<Node>& node(std::uint32_t index) const { return nodes_[index]; }
  // The encryption key of a non-blank node.
  const Bytes& encryption_key(std::uint32_t node) const;

  std::vector<std::uint32_t> resolution(std::uint32_t node) const;
  // Direct-path parents whose copath child has a non-empty resolution.
  std::vector<std::uint32_t> filtered_direct_path(std::uint32_t leaf_index) const;

  Bytes tree_hash() const;
  Bytes tree_hash(std::uint32_t node) const;
  // Hash of a parent node as its child on the other side than `sibling` commits to it.
  Bytes parent_hash(std::uint32_t parent, std::uint32_t sibling) const;
  bool parent_hashes_valid() const;
  // Leaf signatures, and encryption and signature keys unique across the tree.
  MlsResult<void> verify_leaves(BytesView group_id) const;

  // The leftmost blank leaf, or a new one; parents above it record it as unmerged.
  std::uint32_t add_leaf(LeafNode leaf);
  // Replaces the leaf and blanks its direct path.
  void update_leaf(std::uint32_t leaf_index, LeafNode leaf);
  // Blanks the leaf and its direct path, then drops a blank right half as often as it can.
  void remove_leaf(std::uint32_t leaf_index);
  // Index of the member whose leaf has this signature key, if any.
  std::optional<std::uint32_t> find_leaf(const LeafNode& leaf) const;

  bool operator==(const RatchetTree&) const = default;

  // ---- TreeKEM ----
  struct CreatedPath {
    UpdatePath path;
    Secret commit_secret;
    PrivateKeys private_keys;  // the sender's leaf and new parents
    std::map<std::uint32_t, Secret> path_secrets;  // by parent node
  };
  // Sets the sender's new path into this tree and makes the UpdatePath. `leaf` carries the
  // sender's new leaf content (its encryption key replaced here); `context` is the provisional
  // GroupContext, whose tree_hash this function fills in. Leaves in `excluded` (just added)
  // get no path secrets.
  MlsResult<CreatedPath> create_path(std::uint32_t sender, LeafNode leaf,
                                     const SigningKey& signer, GroupContext& context,
                                     const std::vector<std::uint32_t>& excluded);

  struct MergedPath {
    Secret commit_secret;
    PrivateKeys private_keys;  // parents of the receiver's path that it now knows
    Secret path_secret;        // the secret the receiver decrypted
  };
  // Checks and merges another member's UpdatePath; `context` is the provisional
  // GroupContext, whose tree_hash is filled in; decrypts with the receiver's keys. A failure
  // leaves the tree half-changed: merge into a copy.
  MlsResult<MergedPath> merge_path(std::uint32_t sender, const UpdatePath& path,
                                   std::uint32_t receiver, const PrivateKeys& receiver_keys,
                                   GroupContext& context,
                                   const std::vector<std::uint32_t>& excluded);

 private:
  Bytes tree_hash_filtered(std::uint32_t node, const std::vector<std::uint32_t>& removed) const;
  void truncate();
  void extend();
  // Blanks the sender's direct path and sets the new parent keys of its filtered path.
  void install_path(std::uint32_t sender, const std::vector<std::uint32_t>& filtered,
                    const std::vector<Bytes>& keys);
  // Fills in the parent hashes down the sender's filtered path; answers the leaf's.
  Bytes set_parent_hashes(std::uint32_t sender, const std::vector<std::uint32_t>& filtered);

  std::vector<std::optional<Node>> nodes_;
};

// Path secret to node key pair and the next secret up the path.
HpkeKeyPair node_key_pair(BytesView path_secret);
Secret next_path_secret(BytesView path_secret);

}  // namespace nimbrel::mls
