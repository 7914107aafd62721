/*
 * Carries a group from one epoch to the next and looks up the PSKs a commit names. enter_epoch
 * files the outgoing epoch in `past`, installs the new context and secrets, and drops what was
 * tied to the old epoch; resolve_psks then serves resumption PSKs from the current secrets or from
 * those records. The new tree must be in place before enter_epoch runs, because the secret tree's
 * size and the pruning of private keys follow from it.
 */
#pragma once
// What a group holds between calls, shared by the group's operations (group.cpp) and its
// encoding for storage (group_state.cpp).
#include <algorithm>
#include <deque>
#include <map>
#include <memory>

#include "platform/mls/group.h"

namespace nimbrel::mls {

struct PastEpoch {
  std::uint64_t epoch = 0;
  GroupContext context;
  SecretTree secret_tree;
  Secret sender_data_secret;
  Secret resumption_psk;
  // A snapshot, since the old tree is not kept: a sender may have left or changed keys by the time
  // a late message arrives.
  std::map<std::uint32_t, Bytes> signature_keys;  // by leaf index
};

struct CachedProposal {
  Proposal proposal;
  std::uint32_t sender = 0;
};

struct Group::State {
  GroupConfig config;
  GroupContext context;
  RatchetTree tree;
  Bytes interim_transcript_hash;
  EpochSecrets secrets;
  SecretTree secret_tree;
  std::uint32_t own_leaf = 0;
  SigningKey signer;
  // Keyed by node index in the tree, not by leaf index.
  PrivateKeys private_keys;
  bool active = true;
  std::deque<PastEpoch> past;
  std::map<Bytes, CachedProposal> proposals;
  // Const and shared: copying a State shares the staged epoch instead of duplicating it.
  std::shared_ptr<const State> pending;
  Bytes pending_commit;

  // The state of the next epoch, from this one, with the new epoch's secrets in place.
  void enter_epoch(const State& previous, GroupContext next_context, Bytes confirmation_tag,
                   EpochSecrets next_secrets) {
    PastEpoch record;
    record.epoch = previous.context.epoch;
    record.context = previous.context;
    record.secret_tree = previous.secret_tree;
    record.sender_data_secret = previous.secrets.sender_data_secret;
    record.resumption_psk = previous.secrets.resumption_psk;
    // Read from `previous`, as this object's tree is already the new one. Blank leaves get no
    // entry.
    for (std::uint32_t i = 0; i < previous.tree.leaf_count(); ++i) {
      if (const LeafNode* l = previous.tree.leaf(i)) record.signature_keys[i] = l->signature_key;
    }
    // Newest in front, so trimming drops the oldest. With past_epochs at 0 even this record goes
    // at once.
    past.push_front(std::move(record));
    while (past.size() > config.past_epochs) past.pop_back();
    // With past_epochs 4 and resumption_psks 2, records 0 and 1 keep their PSK while 2 and 3 lose
    // it but can still decrypt.
    for (std::size_t i = config.resumption_psks; i < past.size(); ++i) past[i].resumption_psk = {};

    context = std::move(next_context);
    interim_transcript_hash = interim_transcript_hash_of(context, confirmation_tag);
    secrets = std::move(next_secrets);
    secret_tree = SecretTree(view(secrets.encryption_secret), tree.leaf_count(), config.limits);
    proposals.clear();
    pending.reset();
    pending_commit.clear();
    prune_private_keys();
  }

  static Bytes interim_transcript_hash_of(const GroupContext& c, const Bytes& tag) {
    return mls::interim_transcript_hash(c.confirmed_transcript_hash, tag);
  }

  // Keeps the private keys whose node still carries the matching public key.
  void prune_private_keys() {
    // A key is dropped when its node is gone, blank or re-keyed, or when no public key can be
    // derived from it.
    std::erase_if(private_keys, [&](const auto& entry) {
      const auto& [node, secret] = entry;
      if (node >= tree.node_count() || tree.is_blank(node)) return true;
      auto pub = hpke_public_key(view(secret));
      if (!pub) return true;
      const Bytes& have = tree.encryption_key(node);
      return !std::equal(pub->begin(), pub->end(), have.begin(), have.end());
    });
  }

  MlsResult<Secret> resolve_psks(const std::vector<PreSharedKeyId>& ids, const PskStore& store) const {
    std::vector<std::pair<PreSharedKeyId, Secret>> psks;
    for (const PreSharedKeyId& id : ids) {
      if (id.type == PskType::external) {
        auto found = store.find(id.psk_id);
        if (found == store.end()) return fail(Error{"unknown external PSK"});
        psks.emplace_back(id, found->second);
        continue;
      }
      // Records are looked up by epoch number alone, so the group id has to be matched first.
      if (id.usage != 1 || id.psk_group_id != context.group_id) {
        return fail(Error{"unsupported resumption PSK"});
      }
      // The current epoch has no record in `past` yet.
      if (id.psk_epoch == context.epoch) {
        psks.emplace_back(id, secrets.resumption_psk);
        continue;
      }
      auto past_epoch = std::find_if(past.begin(), past.end(),
                                     [&](const PastEpoch& p) { return p.epoch == id.psk_epoch; });
      // An empty PSK is one that enter_epoch cleared.
      if (past_epoch == past.end() || past_epoch->resumption_psk.empty()) {
        return fail(Error{"unknown resumption PSK"});
      }
      psks.emplace_back(id, past_epoch->resumption_psk);
    }
    return psk_secret(psks);
  }
};

}  // namespace nimbrel::mls
