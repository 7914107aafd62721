// A group's state as bytes, for storage: written and read back whole, the pending commit
// included.
#include "platform/mls/group_state.h"

namespace nimbrel::mls {
namespace {

void write_secret(Writer& w, const Secret& s) { w.bytes(view(s)); }
// The intermediate buffer is wiped once its contents are in the Secret, so the plain copy does not
// linger in freed memory. The signer's seed goes through here too.
MlsResult<Secret> read_secret(Reader& r) {
  NIMBREL_MLS_TRY(b, r.bytes());
  Secret s = to_secret(b);
  crypto::wipe(b.data(), b.size());
  return s;
}

// The order of this table is part of the stored format: writer and reader both walk it from index
// 0 until the null pointer at index 12, and the secrets carry no names. Swapping two entries would
// load old states with those two secrets exchanged, and adding one would shift everything read
// after it.
Secret* epoch_secret_fields(EpochSecrets& s, std::size_t i) {
  Secret* fields[] = {&s.joiner_secret,     &s.welcome_secret,     &s.epoch_secret,
                      &s.sender_data_secret, &s.encryption_secret, &s.exporter_secret,
                      &s.external_secret,   &s.confirmation_key,   &s.membership_key,
                      &s.resumption_psk,    &s.epoch_authenticator, &s.init_secret};
  return i < std::size(fields) ? fields[i] : nullptr;
}

// The tree goes in as one length-prefixed block, so the reader can cut it out and decode it on its
// own.
void write_context_and_tree(Writer& w, const GroupContext& c, const RatchetTree& t) {
  c.write(w);
  w.bytes(t.encode());
}

// Fields are written without tags or a version, so read_state must take them in exactly this order
// and with the same widths. A pending commit makes this call itself for the staged state and ends
// at a state with none.
void write_state(Writer& w, const Group::State& s) {
  w.u32(s.config.limits.out_of_order_tolerance);
  w.u32(s.config.limits.maximum_forward_distance);
  w.u32(s.config.past_epochs);
  w.u32(s.config.resumption_psks);
  w.u32(static_cast<std::uint32_t>(s.config.padding));
  w.boolean(s.config.ratchet_tree_in_welcome);
  write_context_and_tree(w, s.context, s.tree);
  w.bytes(s.interim_transcript_hash);
  // epoch_secret_fields hands out mutable pointers while `s` is const, hence the copy.
  EpochSecrets copy = s.secrets;
  for (std::size_t i = 0; Secret* f = epoch_secret_fields(copy, i); ++i) write_secret(w, *f);
  s.secret_tree.write(w);
  w.u32(s.own_leaf);
  // Only the seed is stored; read_state rebuilds the whole signing key from it.
  w.bytes(s.signer.seed().view());
  // No count is written for the lists: the length prefix bounds each one, and the reader loops
  // until its sub-reader is empty.
  w.vector([&](Writer& v) {
    for (const auto& [node, key] : s.private_keys) {
      v.u32(node);
      write_secret(v, key);
    }
  });
  w.boolean(s.active);
  w.vector([&](Writer& v) {
    // Written front to back, newest epoch first. The reader's push_back keeps that order, which
    // enter_epoch relies on when it trims from the back.
    for (const PastEpoch& p : s.past) {
      v.u64(p.epoch);
      p.context.write(v);
      p.secret_tree.write(v);
      write_secret(v, p.sender_data_secret);
      write_secret(v, p.resumption_psk);
      v.vector([&](Writer& k) {
        for (const auto& [leaf, key] : p.signature_keys) {
          k.u32(leaf);
          k.bytes(key);
        }
      });
    }
  });
  w.vector([&](Writer& v) {
    for (const auto& [ref, cached] : s.proposals) {
      v.bytes(ref);
      cached.proposal.write(v);
      v.u32(cached.sender);
    }
  });
  w.boolean(s.pending != nullptr);
  if (s.pending) {
    // The staged state gets its own length prefix so that the nested read cannot run into
    // pending_commit, which follows it.
    w.vector([&](Writer& v) { write_state(v, *s.pending); });
    w.bytes(s.pending_commit);
  }
}

// Builds the state in a fresh object and returns at the first failure, so a caller never sees a
// half-filled one.
MlsResult<std::unique_ptr<Group::State>> read_state(Reader& r) {
  auto s = std::make_unique<Group::State>();
  NIMBREL_MLS_TRY(tolerance, r.u32());
  NIMBREL_MLS_TRY(distance, r.u32());
  NIMBREL_MLS_TRY(past_epochs, r.u32());
  NIMBREL_MLS_TRY(resumption_psks, r.u32());
  NIMBREL_MLS_TRY(padding, r.u32());
  NIMBREL_MLS_TRY(tree_in_welcome, r.boolean());
  s->config = {{tolerance, distance}, past_epochs, resumption_psks, padding, tree_in_welcome};
  NIMBREL_MLS_TRY(context, GroupContext::read(r));
  s->context = std::move(context);
  NIMBREL_MLS_TRY(tree_bytes, r.bytes());
  NIMBREL_MLS_TRY(nodes, decode_all(tree_bytes, read_ratchet_tree));
  NIMBREL_MLS_TRY(tree, RatchetTree::from_nodes(std::move(nodes)));
  s->tree = std::move(tree);
  NIMBREL_MLS_TRY(interim, r.bytes());
  s->interim_transcript_hash = std::move(interim);
  for (std::size_t i = 0; Secret* f = epoch_secret_fields(s->secrets, i); ++i) {
    NIMBREL_MLS_TRY(secret, read_secret(r));
    *f = std::move(secret);
  }
  NIMBREL_MLS_TRY(secret_tree, SecretTree::read(r));
  s->secret_tree = std::move(secret_tree);
  NIMBREL_MLS_TRY(own, r.u32());
  s->own_leaf = own;
  NIMBREL_MLS_TRY(signature, read_secret(r));
  NIMBREL_MLS_TRY(signer, signing_key(view(signature)));
  s->signer = std::move(signer);
  NIMBREL_MLS_TRY(keys, r.vector());
  while (!keys.empty()) {
    NIMBREL_MLS_TRY(node, keys.u32());
    NIMBREL_MLS_TRY(key, read_secret(keys));
    // If a node index occurs twice, the later key replaces the earlier.
    s->private_keys[node] = std::move(key);
  }
  NIMBREL_MLS_TRY(active, r.boolean());
  s->active = active;
  NIMBREL_MLS_TRY(past, r.vector());
  while (!past.empty()) {
    PastEpoch p;
    NIMBREL_MLS_TRY(epoch, past.u64());
    p.epoch = epoch;
    NIMBREL_MLS_TRY(pc, GroupContext::read(past));
    p.context = std::move(pc);
    NIMBREL_MLS_TRY(pt, SecretTree::read(past));
    p.secret_tree = std::move(pt);
    NIMBREL_MLS_TRY(sds, read_secret(past));
    p.sender_data_secret = std::move(sds);
    NIMBREL_MLS_TRY(rpsk, read_secret(past));
    p.resumption_psk = std::move(rpsk);
    NIMBREL_MLS_TRY(sig_keys, past.vector());
    while (!sig_keys.empty()) {
      NIMBREL_MLS_TRY(leaf, sig_keys.u32());
      NIMBREL_MLS_TRY(key, sig_keys.bytes());
      p.signature_keys[leaf] = std::move(key);
    }
    s->past.push_back(std::move(p));
  }
  NIMBREL_MLS_TRY(proposals, r.vector());
  while (!proposals.empty()) {
    NIMBREL_MLS_TRY(ref, proposals.bytes());
    NIMBREL_MLS_TRY(proposal, Proposal::read(proposals));
    NIMBREL_MLS_TRY(sender, proposals.u32());
    s->proposals[ref] = CachedProposal{std::move(proposal), sender};
  }
  NIMBREL_MLS_TRY(has_pending, r.boolean());
  if (has_pending) {
    NIMBREL_MLS_TRY(inner, r.vector());
    NIMBREL_MLS_TRY(pending, read_state(inner));
    // Bytes left over after the nested state mean the two sides disagree on the format, so they
    // fail the whole read.
    if (auto done = inner.finish(); !done) return fail(done.error());
    s->pending = std::shared_ptr<const Group::State>(std::move(pending));
    NIMBREL_MLS_TRY(commit, r.bytes());
    s->pending_commit = std::move(commit);
  }
  // Leaf indices start at 0, so a tree with 4 leaves accepts 0 to 3. The check covers a staged
  // state as well, since that comes through this same function.
  if (s->own_leaf >= s->tree.leaf_count()) return fail(Error{"own leaf outside the tree"});
  return s;
}

}  // namespace

void Group::write(Writer& w) const { write_state(w, *s_); }

// Bytes after the state stay in `r`, which lets a group be embedded in a larger record; checking
// for the end is up to the caller.
MlsResult<Group> Group::read(Reader& r) {
  NIMBREL_MLS_TRY(state, read_state(r));
  return Group(std::move(state));
}

}  // namespace nimbrel::mls
