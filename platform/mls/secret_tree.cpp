/*
 * Derives message keys for each leaf from one secret and drops the secrets as they are used up.
 * nodes_ holds tree secrets not yet split; the first use of a leaf splits down to it and starts
 * two chains there, one for handshake and one for application messages. next_key hands out the
 * next key of a chain, while key_for finds the key of a given generation and sets aside those it
 * passes, for late messages. write and read carry the whole state, so a restored tree goes on
 * where it stopped.
 */
#include "platform/mls/secret_tree.h"

#include "platform/mls/tree_math.h"

namespace nimbrel::mls {
namespace {

constexpr std::uint8_t left_label[] = {'l', 'e', 'f', 't'};
constexpr std::uint8_t right_label[] = {'r', 'i', 'g', 'h', 't'};

void write_ratchet_key(Writer& w, std::uint32_t generation, const KeyAndNonce& k) {
  w.u32(generation);
  w.bytes(view(k.key));
  w.bytes(view(k.nonce));
}

}  // namespace

SecretTree::SecretTree(BytesView encryption_secret, std::uint32_t leaves, RatchetLimits limits)
    : leaves_(leaves), limits_(limits) {
  nodes_[tree_math::root(leaves)] = to_secret(encryption_secret);
}

MlsResult<SecretTree::Ratchet*> SecretTree::ratchet(std::uint32_t leaf, ContentKind kind) {
  if (leaf >= leaves_) return fail(Error{"sender leaf outside the tree"});
  auto found = ratchets_.find(leaf);
  if (found == ratchets_.end()) {
    const std::uint32_t target = tree_math::leaf_to_node(leaf);
    // Walk down from the nearest ancestor still held, splitting each node on the way.
    std::uint32_t node = tree_math::root(leaves_);
    // Ancestors that were split before are gone, so the search goes down towards the leaf until it
    // meets a secret still held.
    while (!nodes_.contains(node)) {
      if (tree_math::is_leaf(node)) return fail(Error{"ratchet of this leaf already used up"});
      node = tree_math::in_subtree(target, *tree_math::left(node)) ? *tree_math::left(node)
                                                                    : *tree_math::right(node);
    }
    if (!tree_math::in_subtree(target, node)) return fail(Error{"ratchet of this leaf already used up"});
    while (node != target) {
      const Secret secret = std::move(nodes_[node]);
      // The parent goes as soon as it is split, since it could recreate both halves. For leaf 0 of
      // four, root 3 gives 1 and 5, then 1 gives 0 and 2, so 2 and 5 remain once the leaf's own
      // secret is taken.
      nodes_.erase(node);
      const std::uint32_t l = *tree_math::left(node), r = *tree_math::right(node);
      nodes_[l] = expand_with_label(view(secret), "tree", left_label, hash_size);
      nodes_[r] = expand_with_label(view(secret), "tree", right_label, hash_size);
      node = tree_math::in_subtree(target, l) ? l : r;
    }
    const Secret leaf_secret = std::move(nodes_[node]);
    nodes_.erase(node);
    LeafRatchets fresh;
    // Both chains are made together, as the leaf secret has just been erased and cannot be split
    // again later.
    fresh.handshake.secret = expand_with_label(view(leaf_secret), "handshake", {}, hash_size);
    fresh.application.secret = expand_with_label(view(leaf_secret), "application", {}, hash_size);
    found = ratchets_.emplace(leaf, std::move(fresh)).first;
  }
  return kind == ContentKind::handshake ? &found->second.handshake : &found->second.application;
}

KeyAndNonce SecretTree::advance(Ratchet& r) {
  KeyAndNonce out{derive_tree_secret(view(r.secret), "key", r.generation, aead_key_size),
                  derive_tree_secret(view(r.secret), "nonce", r.generation, aead_nonce_size)};
  // Replaced only after key and nonce are derived from it. The old secret is then lost, so this
  // generation cannot be derived a second time.
  r.secret = derive_tree_secret(view(r.secret), "secret", r.generation, hash_size);
  ++r.generation;
  return out;
}

MlsResult<std::pair<std::uint32_t, KeyAndNonce>> SecretTree::next_key(std::uint32_t leaf,
                                                                      ContentKind kind) {
  NIMBREL_MLS_TRY(r, ratchet(leaf, kind));
  const std::uint32_t generation = r->generation;
  return std::pair{generation, advance(*r)};
}

MlsResult<KeyAndNonce> SecretTree::key_for(std::uint32_t leaf, ContentKind kind,
                                           std::uint32_t generation) {
  NIMBREL_MLS_TRY(r, ratchet(leaf, kind));
  // The chain has already passed this generation, so only a set-aside key will do. It is erased as
  // it is handed out, and a second request for it fails.
  if (generation < r->generation) {
    auto found = r->skipped.find(generation);
    if (found == r->skipped.end()) return fail(Error{std::string(generation_used)});
    KeyAndNonce out = std::move(found->second);
    r->skipped.erase(found);
    return out;
  }
  // The difference cannot wrap, as lower generations returned above. The limit bounds how many
  // steps one message can force.
  if (generation - r->generation > limits_.maximum_forward_distance) {
    return fail(Error{"generation too far ahead"});
  }
  while (r->generation < generation) {
    const std::uint32_t g = r->generation;
    KeyAndNonce skipped = advance(*r);
    // With tolerance 2, a jump from 0 to 5 passes 0 to 4 but keeps only 3 and 4.
    if (generation - g <= limits_.out_of_order_tolerance) r->skipped.emplace(g, std::move(skipped));
  }
  KeyAndNonce out = advance(*r);
  // Keep only the window below the newest generation seen.
  while (!r->skipped.empty() &&
         r->skipped.begin()->first + limits_.out_of_order_tolerance < generation) {
    // The first entry is the oldest. With tolerance 2, generation 6 drops key 3, as 3 + 2 is below
    // 6, and keeps key 4.
    r->skipped.erase(r->skipped.begin());
  }
  return out;
}

// The output holds live secrets in the clear, set-aside keys included.
void SecretTree::write(Writer& w) const {
  w.u32(leaves_);
  w.u32(limits_.out_of_order_tolerance);
  w.u32(limits_.maximum_forward_distance);
  w.vector([&](Writer& v) {
    for (const auto& [node, secret] : nodes_) {
      v.u32(node);
      v.bytes(view(secret));
    }
  });
  w.vector([&](Writer& v) {
    for (const auto& [leaf, pair] : ratchets_) {
      v.u32(leaf);
      // read() fills the two chains in this same order; nothing in the bytes tells them apart.
      for (const Ratchet* r : {&pair.handshake, &pair.application}) {
        v.bytes(view(r->secret));
        v.u32(r->generation);
        v.vector([&](Writer& s) {
          for (const auto& [g, k] : r->skipped) write_ratchet_key(s, g, k);
        });
      }
    }
  });
}

MlsResult<SecretTree> SecretTree::read(Reader& r) {
  SecretTree t;
  NIMBREL_MLS_TRY(leaves, r.u32());
  NIMBREL_MLS_TRY(tolerance, r.u32());
  NIMBREL_MLS_TRY(distance, r.u32());
  t.leaves_ = leaves;
  t.limits_ = {tolerance, distance};
  NIMBREL_MLS_TRY(nodes, r.vector());
  // The list has no count, so entries are read until its own reader is empty. A cut-off entry
  // fails the whole read.
  while (!nodes.empty()) {
    NIMBREL_MLS_TRY(node, nodes.u32());
    NIMBREL_MLS_TRY(secret, nodes.bytes());
    t.nodes_[node] = to_secret(secret);
  }
  NIMBREL_MLS_TRY(ratchets, r.vector());
  while (!ratchets.empty()) {
    NIMBREL_MLS_TRY(leaf, ratchets.u32());
    LeafRatchets pair;
    for (Ratchet* one : {&pair.handshake, &pair.application}) {
      NIMBREL_MLS_TRY(secret, ratchets.bytes());
      NIMBREL_MLS_TRY(generation, ratchets.u32());
      one->secret = to_secret(secret);
      one->generation = generation;
      NIMBREL_MLS_TRY(skipped, ratchets.vector());
      while (!skipped.empty()) {
        NIMBREL_MLS_TRY(g, skipped.u32());
        NIMBREL_MLS_TRY(key, skipped.bytes());
        NIMBREL_MLS_TRY(nonce, skipped.bytes());
        one->skipped.emplace(g, KeyAndNonce{to_secret(key), to_secret(nonce)});
      }
    }
    t.ratchets_.emplace(leaf, std::move(pair));
  }
  return t;
}

KeyAndNonce sender_data_key_nonce(BytesView sender_data_secret, BytesView ciphertext) {
  // A ciphertext shorter than hash_size is used whole, as first() must not ask for more than there
  // is. The sample comes from the message ciphertext, so that has to be made before the sender
  // data can be encrypted.
  const BytesView sample = ciphertext.first(std::min(ciphertext.size(), hash_size));
  return {expand_with_label(sender_data_secret, "key", sample, aead_key_size),
          expand_with_label(sender_data_secret, "nonce", sample, aead_nonce_size)};
}

}  // namespace nimbrel::mls
