// The ratchet tree and TreeKEM against the shared vectors: resolution, tree and parent
// hashes, leaf signatures, proposals applied to a tree, UpdatePaths processed and made.
#include <gtest/gtest.h>

#include "platform/mls/ratchet_tree.h"
#include "platform/mls/tree_math.h"
#include "platform/mls/tests/vectors.h"

namespace nimbrel::mls {
namespace {

using testing::hex;
using testing::load_vectors;
using testing::unhex;

// Trees are decoded from vector bytes by tree_of, then checked, changed or extended with paths,
// and compared by hash or encoding. Building a tree with from_nodes checks its shape only, while
// parent hashes and leaf signatures are separate checks, which the tampering test relies on. The
// TreeKEM test gathers each member's private keys by node, then merges a path as every member but
// its sender, first for recorded paths and then for one made here. Nodes are numbered from left to
// right with leaves at even positions, so leaf 3 is node 6.
RatchetTree tree_of(const nlohmann::json& value) {
  auto nodes = decode_all(unhex(value), read_ratchet_tree);
  EXPECT_TRUE(nodes.has_value());
  auto tree = RatchetTree::from_nodes(std::move(*nodes));
  EXPECT_TRUE(tree.has_value()) << tree.error().reason;
  return std::move(*tree);
}

TEST(MlsRatchetTree, ValidationVectors) {
  for (const auto& t : load_vectors("tree-validation.json")) {
    const RatchetTree tree = tree_of(t["tree"]);
    // Also guards the loop, which uses the node index to look into the vector's lists.
    ASSERT_EQ(tree.node_count(), t["resolutions"].size());
    for (std::uint32_t i = 0; i < tree.node_count(); ++i) {
      EXPECT_EQ(tree.resolution(i), t["resolutions"][i].get<std::vector<std::uint32_t>>()) << i;
      EXPECT_EQ(hex(tree.tree_hash(i)), t["tree_hashes"][i].get<std::string>()) << i;
    }
    EXPECT_TRUE(tree.parent_hashes_valid());
    EXPECT_TRUE(tree.verify_leaves(unhex(t["group_id"])).has_value());
    // The tree must encode to the very bytes it was read from, blank nodes included.
    EXPECT_EQ(hex(tree.encode()), t["tree"].get<std::string>());
  }
}

TEST(MlsRatchetTree, TamperedTreesAreRefused) {
  const auto t = load_vectors("tree-validation.json")[2];  // eight full leaves
  RatchetTreeNodes nodes = *decode_all(unhex(t["tree"]), read_ratchet_tree);
  {
    RatchetTreeNodes changed = nodes;
    // Node 1 is the parent of leaves 0 and 1. Its key goes into the parent hash stored below it,
    // so that hash no longer fits, although the tree still has a valid shape.
    std::get<ParentNode>(*changed[1]).encryption_key[0] ^= 1;
    EXPECT_FALSE(RatchetTree::from_nodes(changed)->parent_hashes_valid());
  }
  {
    RatchetTreeNodes changed = nodes;
    // Node 2 is leaf 1.
    std::get<LeafNode>(*changed[2]).signature[0] ^= 1;
    EXPECT_EQ(RatchetTree::from_nodes(changed)->verify_leaves(unhex(t["group_id"])).error().reason,
              "invalid leaf node signature");
    // Committed leaves sign their group id.
    EXPECT_FALSE(RatchetTree::from_nodes(nodes)->verify_leaves(Bytes{1}).has_value());
  }
  {
    RatchetTreeNodes changed = nodes;
    // Puts a parent at an even position and a leaf at an odd one, which from_nodes refuses by kind
    // alone.
    std::swap(changed[0], changed[1]);
    EXPECT_EQ(RatchetTree::from_nodes(changed).error().reason, "ratchet tree node of the wrong kind");
    changed = nodes;
    // Eight leaves make 15 nodes, and the last is leaf 7. An encoded tree has to stop at its last
    // filled node, so a blank there is refused.
    changed.back().reset();
    EXPECT_EQ(RatchetTree::from_nodes(changed).error().reason,
              "ratchet tree ends in a blank node");
    EXPECT_EQ(RatchetTree::from_nodes({}).error().reason, "empty ratchet tree");
  }
}

TEST(MlsRatchetTree, OperationVectors) {
  for (const auto& t : load_vectors("tree-operations.json")) {
    RatchetTree tree = tree_of(t["tree_before"]);
    EXPECT_EQ(hex(tree.tree_hash()), t["tree_hash_before"].get<std::string>());
    auto proposal = decode<Proposal>(unhex(t["proposal"]));
    ASSERT_TRUE(proposal.has_value());
    const auto sender = t["proposal_sender"].get<std::uint32_t>();
    // The three kinds find their leaf differently: an add lets the tree choose the place, an
    // update applies to the sender's own leaf, and a remove names its target. Any other kind makes
    // std::get throw.
    if (const auto* add = std::get_if<Add>(&proposal->body)) {
      tree.add_leaf(add->key_package.leaf_node);
    } else if (const auto* update = std::get_if<Update>(&proposal->body)) {
      tree.update_leaf(sender, update->leaf_node);
    } else {
      tree.remove_leaf(std::get<Remove>(proposal->body).removed);
    }
    EXPECT_EQ(hex(tree.encode()), t["tree_after"].get<std::string>());
    EXPECT_EQ(hex(tree.tree_hash()), t["tree_hash_after"].get<std::string>());
  }
}

TEST(MlsTreeKem, Vectors) {
  for (const auto& t : load_vectors("treekem.json")) {
    const RatchetTree tree = tree_of(t["ratchet_tree"]);
    GroupContext base;
    base.group_id = unhex(t["group_id"]);
    base.epoch = t["epoch"].get<std::uint64_t>();
    base.confirmed_transcript_hash = unhex(t["confirmed_transcript_hash"]);
    base.tree_hash = tree.tree_hash();

    // Keyed by leaf index, and inside that by node index, since a member holds keys for its own
    // leaf and for some of the parents above it.
    std::map<std::uint32_t, PrivateKeys> keys;
    std::map<std::uint32_t, Bytes> signature_keys;
    for (const auto& leaf : t["leaves_private"]) {
      const auto index = leaf["index"].get<std::uint32_t>();
      PrivateKeys& own = keys[index];
      own[tree_math::leaf_to_node(index)] = to_secret(unhex(leaf["encryption_priv"]));
      signature_keys[index] = unhex(leaf["signature_priv"]);
      for (const auto& ps : leaf["path_secrets"]) {
        const auto node = ps["node"].get<std::uint32_t>();
        // A path secret determines the key pair of its node, so the public half must be the one in
        // the tree. The blank test comes first because a blank node has no key to compare.
        const HpkeKeyPair pair = node_key_pair(unhex(ps["path_secret"]));
        ASSERT_FALSE(tree.is_blank(node));
        EXPECT_EQ(hex(tree.encryption_key(node)), hex(pair.public_key));
        own[node] = to_secret(pair.private_key.view());
      }
    }

    for (const auto& up : t["update_paths"]) {
      const auto sender = up["sender"].get<std::uint32_t>();
      SCOPED_TRACE(sender);
      auto path = decode<UpdatePath>(unhex(up["update_path"]));
      ASSERT_TRUE(path.has_value());
      for (const auto& [receiver, own] : keys) {
        // The sender made the path, so it holds nothing encrypted to the sender itself.
        if (receiver == sender) continue;
        // merge_path changes both the tree and the context, so each receiver starts from untouched
        // copies.
        RatchetTree merged = tree;
        GroupContext context = base;
        auto result = merged.merge_path(sender, *path, receiver, own, context, {});
        ASSERT_TRUE(result.has_value()) << receiver << ": " << result.error().reason;
        // Receivers get different path secrets, depending on where their branch meets the
        // sender's, but going up from there they must all reach the same commit secret.
        EXPECT_EQ(hex(result->path_secret), up["path_secrets"][receiver].get<std::string>());
        EXPECT_EQ(hex(result->commit_secret), up["commit_secret"].get<std::string>());
        EXPECT_EQ(hex(merged.tree_hash()), up["tree_hash_after"].get<std::string>());
        EXPECT_TRUE(merged.parent_hashes_valid());
      }

      // A path of our own making reaches every other member with one commit secret.
      RatchetTree ours = tree;
      GroupContext context = base;
      // Starts from the sender's current leaf and signs the new one with the sender's own key.
      auto created = ours.create_path(sender, *tree.leaf(sender), *signing_key(signature_keys[sender]),
                                      context, {});
      ASSERT_TRUE(created.has_value()) << created.error().reason;
      EXPECT_TRUE(ours.parent_hashes_valid());
      for (const auto& [receiver, own] : keys) {
        if (receiver == sender) continue;
        RatchetTree merged = tree;
        GroupContext theirs = base;
        auto result = merged.merge_path(sender, created->path, receiver, own, theirs, {});
        ASSERT_TRUE(result.has_value()) << receiver << ": " << result.error().reason;
        EXPECT_EQ(result->commit_secret, created->commit_secret);
        // Compares whole trees, so the sender's new leaf and the parents on its path must match as
        // well as the secret.
        EXPECT_EQ(merged, ours);
        // Both sides must leave the same tree hash in their context, since the new epoch's secrets
        // are derived from it.
        EXPECT_EQ(theirs.tree_hash, context.tree_hash);
      }
    }
  }
}

}  // namespace
}  // namespace nimbrel::mls
