/*
 * Keeps one member's view of an MLS group and moves it from epoch to epoch. A group starts with
 * create or join; commit prepares the next epoch as a pending State, which takes effect with
 * apply_pending_commit, while process handles what others send and enters the next epoch when
 * their commit checks out. Both commit paths work on a copy of the State and share apply_proposals
 * and the same chain of signature, transcript hash, epoch secrets and confirmation tag. Sender and
 * receivers must go through that chain with the same inputs, or their secrets differ.
 */
#include "platform/mls/group.h"

#include <algorithm>

#include "platform/crypto/aead.h"
#include "platform/mls/group_state.h"
#include "platform/mls/tree_math.h"

namespace nimbrel::mls {
namespace {

crypto::Aes128GcmKey aes_key(const Secret& key) { return *crypto::Aes128GcmKey::from(view(key)); }
crypto::Aes128GcmNonce aes_nonce(const Secret& nonce) {
  crypto::Aes128GcmNonce out;
  std::copy(nonce.begin(), nonce.end(), out.begin());
  return out;
}

// A commit made up of just these types may go without a path. Any other type, or an empty list,
// makes apply_proposals require one.
bool is_path_free(const Proposal& p) {
  const auto t = p.type();
  return t == proposal_type::add || t == proposal_type::psk || t == proposal_type::reinit;
}

}  // namespace

// What a proposal list did to the tree. `added` and `added_key_packages` run in parallel: entry i
// of one belongs to entry i of the other, and commit relies on this when it builds the welcome.
// Unset `extensions` means the group keeps the ones it has.
struct AppliedProposals {
  std::vector<std::uint32_t> added;
  std::vector<KeyPackage> added_key_packages;
  std::vector<std::uint32_t> removed;
  std::vector<PreSharedKeyId> psks;
  bool path_required = false;
  std::optional<std::vector<Extension>> extensions;
};

namespace {

// Applies proposals to the tree in the order RFC 9420 gives: extensions, updates, removes,
// adds; PSKs are collected in the order listed.
MlsResult<AppliedProposals> apply_proposals(
    RatchetTree& tree, const std::vector<std::pair<Proposal, std::uint32_t>>& list,
    std::uint32_t committer, const Bytes& group_id) {
  // An error can leave the tree partly changed. The callers therefore pass the tree of a copied
  // State and drop the copy on failure.
  AppliedProposals out;
  // A commit without proposals has nothing to do but renew keys, so it needs a path.
  out.path_required = list.empty();
  // The first pass leaves the tree alone. It settles the path rule and the extensions and refuses
  // unsupported types before anything is changed.
  for (const auto& [p, sender] : list) {
    if (!is_path_free(p)) out.path_required = true;
    if (const auto* gce = std::get_if<GroupContextExtensions>(&p.body)) {
      if (out.extensions) return fail(Error{"several group context extension proposals"});
      out.extensions = gce->extensions;
    } else if (std::holds_alternative<ExternalInit>(p.body) ||
               std::holds_alternative<ReInit>(p.body)) {
      return fail(Error{"unsupported proposal type"});
    }
  }
  // There is one pass for each group of types, so the listed order does not matter between them:
  // with an add listed before a remove, the remove still runs first. Within a pass the listed
  // order decides, and with it the leaves that new members get.
  for (const auto& [p, sender] : list) {
    if (const auto* u = std::get_if<Update>(&p.body)) {
      // The committer renews its own leaf through the commit's path, so an update from it would
      // compete with that.
      if (sender == committer) return fail(Error{"committer's own update proposal"});
      if (!tree.leaf(sender)) return fail(Error{"update from a blank leaf"});
      // The signature is checked with the group id and the leaf index, so an update made for
      // another group or another leaf fails.
      if (u->leaf_node.source != LeafNodeSource::update || !u->leaf_node.verify(group_id, sender)) {
        return fail(Error{"invalid update leaf node"});
      }
      tree.update_leaf(sender, u->leaf_node);
    }
  }
  for (const auto& [p, sender] : list) {
    if (const auto* r = std::get_if<Remove>(&p.body)) {
      // This also catches a leaf that is removed twice in one list, since the first remove has
      // already taken it out of the tree.
      if (!tree.leaf(r->removed)) return fail(Error{"remove of a blank leaf"});
      if (r->removed == committer) return fail(Error{"committer removes itself"});
      out.removed.push_back(r->removed);
      tree.remove_leaf(r->removed);
    }
  }
  for (const auto& [p, sender] : list) {
    if (const auto* a = std::get_if<Add>(&p.body)) {
      // A key package is made before its owner knows the group, so its leaf is signed with an
      // empty group id and index 0, as in make_key_package. It has to be verified with the same
      // values.
      if (!a->key_package.verify() || !a->key_package.leaf_node.verify({}, 0) ||
          a->key_package.cipher_suite != suite_id) {
        return fail(Error{"invalid key package in add proposal"});
      }
      out.added.push_back(tree.add_leaf(a->key_package.leaf_node));
      out.added_key_packages.push_back(a->key_package);
    } else if (const auto* psk = std::get_if<PreSharedKey>(&p.body)) {
      out.psks.push_back(psk->psk);
    }
  }
  return out;
}

}  // namespace

Group::Group() : s_(std::make_unique<State>()) {}
// Defined here, where group_state.h makes State a complete type, as the unique_ptr needs in order
// to delete it.
Group::~Group() = default;
Group::Group(std::unique_ptr<State> state) : s_(std::move(state)) {}
// The copy gets its own State, including its own secret tree, so the two groups advance apart from
// then on. A pending commit is held as a shared pointer to a const State and can be shared between
// them.
Group::Group(const Group& other) : s_(std::make_unique<State>(*other.s_)) {}
Group& Group::operator=(const Group& other) {
  // The new State is built before the old one is let go, so a copy that throws leaves this group
  // as it was.
  if (this != &other) s_ = std::make_unique<State>(*other.s_);
  return *this;
}
// A moved-from group has no State, and the accessors dereference it without a test. Such a group
// can be assigned to or destroyed, but not used or copied.
Group::Group(Group&&) noexcept = default;
Group& Group::operator=(Group&&) noexcept = default;

const Bytes& Group::group_id() const { return s_->context.group_id; }
std::uint64_t Group::epoch() const { return s_->context.epoch; }
std::uint32_t Group::own_leaf() const { return s_->own_leaf; }
bool Group::active() const { return s_->active; }
const RatchetTree& Group::tree() const { return s_->tree; }
const GroupContext& Group::context() const { return s_->context; }
bool Group::has_pending_commit() const { return s_->pending != nullptr; }

Bytes Group::epoch_authenticator() const {
  return Bytes(s_->secrets.epoch_authenticator.begin(), s_->secrets.epoch_authenticator.end());
}

// The output comes from the current epoch's secrets, so the same label and context give another
// value after the next commit. Members who are to share it must be in the same epoch.
Bytes Group::exporter(std::string_view label, BytesView context, std::uint16_t length) const {
  const Secret out = s_->secrets.exporter(label, context, length);
  return Bytes(out.begin(), out.end());
}

MlsResult<KeyPackageBundle> make_key_package(const LeafTemplate& leaf, BytesView signature_private,
                                             std::vector<Extension> extensions) {
  // Reading the private key is the one step that can fail here; the overload that takes a
  // SigningKey has no error to return.
  NIMBREL_MLS_TRY(signer, signing_key(signature_private));
  return make_key_package(leaf, signer, std::move(extensions));
}

KeyPackageBundle make_key_package(const LeafTemplate& leaf, const SigningKey& signer,
                                  std::vector<Extension> extensions) {
  KeyPackageBundle b;
  // Two separate pairs: the init key opens the Welcome, while the encryption key belongs to the
  // leaf and serves in the ratchet tree. validate_key_package refuses a package in which they are
  // equal.
  const HpkeKeyPair init = hpke_generate_key_pair();
  const HpkeKeyPair enc = hpke_generate_key_pair();
  b.init_private = to_secret(init.private_key.view());
  b.encryption_private = to_secret(enc.private_key.view());
  b.signature_private = to_secret(signer.seed().view());
  const Bytes signature_public(signer.public_key().begin(), signer.public_key().end());
  KeyPackage& kp = b.key_package;
  kp.init_key.assign(init.public_key.begin(), init.public_key.end());
  kp.extensions = std::move(extensions);
  LeafNode& ln = kp.leaf_node;
  ln.encryption_key.assign(enc.public_key.begin(), enc.public_key.end());
  ln.signature_key = std::move(signature_public);
  ln.credential = leaf.credential;
  ln.capabilities = leaf.capabilities;
  ln.source = LeafNodeSource::key_package;
  ln.lifetime = leaf.lifetime;
  ln.extensions = leaf.leaf_extensions;
  // The leaf is signed first because the key package's signature covers the finished leaf. Any
  // field set after its signature would make that signature invalid.
  ln.sign(signer, {}, 0);
  kp.sign(signer);
  return b;
}

MlsResult<void> validate_key_package(const KeyPackage& kp, std::uint64_t now_seconds) {
  if (kp.version != 1) return fail(Error{"unsupported key package version"});
  if (kp.cipher_suite != suite_id) return fail(Error{"unsupported key package cipher suite"});
  const LeafNode& ln = kp.leaf_node;
  if (ln.source != LeafNodeSource::key_package) {
    return fail(Error{"key package leaf is not a key package leaf"});
  }
  // Lengths are checked before the signatures, so that verify is not called with a signature key
  // of another size.
  if (kp.init_key.size() != 32 || ln.encryption_key.size() != 32 || ln.signature_key.size() != 32) {
    return fail(Error{"invalid key length in key package"});
  }
  // The init key is meant for one Welcome and the encryption key for the life of the leaf. If they
  // were equal, a leak of one would expose the other.
  if (kp.init_key == ln.encryption_key) return fail(Error{"init key equals encryption key"});
  if (!ln.verify({}, 0)) return fail(Error{"invalid key package leaf signature"});
  if (!kp.verify()) return fail(Error{"invalid key package signature"});
  // Both ends count as inside: with not_before 100 and not_after 200, the times 100 and 200 pass,
  // and 99 and 201 fail. The clock and the lifetime must use the same unit, seconds.
  if (now_seconds < ln.lifetime.not_before || now_seconds > ln.lifetime.not_after) {
    return fail(Error{"key package outside its lifetime"});
  }
  // The owner has to list this suite, protocol version 1 and the type of its own credential. A
  // package that contradicts itself is stopped here, before it is put into an add proposal.
  const auto& caps = ln.capabilities;
  if (std::find(caps.cipher_suites.begin(), caps.cipher_suites.end(), suite_id) ==
          caps.cipher_suites.end() ||
      std::find(caps.versions.begin(), caps.versions.end(), 1) == caps.versions.end()) {
    return fail(Error{"key package does not support this group's suite"});
  }
  if (std::find(caps.credentials.begin(), caps.credentials.end(), ln.credential.type) ==
      caps.credentials.end()) {
    return fail(Error{"key package does not support its own credential type"});
  }
  return {};
}

MlsResult<Group> Group::create(Bytes group_id, const LeafTemplate& leaf,
                               BytesView signature_private, GroupConfig config) {
  NIMBREL_MLS_TRY(signer, signing_key(signature_private));
  return create(std::move(group_id), leaf, signer, config);
}

Group Group::create(Bytes group_id, const LeafTemplate& leaf, const SigningKey& signer,
                    GroupConfig config) {
  const KeyPackageBundle bundle = make_key_package(leaf, signer);
  auto s = std::make_unique<State>();
  s->config = config;
  s->signer = signer;
  s->tree = RatchetTree(bundle.key_package.leaf_node);
  // Private keys are stored by node index, not by leaf index. For the founder, leaf 0 is also node
  // 0.
  s->private_keys[0] = bundle.encryption_private;
  s->context.group_id = std::move(group_id);
  s->context.epoch = 0;
  // The tree hash is part of the context that goes into the epoch secrets, so it must be set
  // before they are derived.
  s->context.tree_hash = s->tree.tree_hash();
  // There is no earlier epoch to take an init secret from and no path to give a commit secret, so
  // both are random. Nobody else can derive epoch 0.
  const Bytes init = random_bytes(hash_size);
  s->secrets = derive_epoch_secrets(init, random_bytes(hash_size), {}, s->context);
  // Epoch 0 has an empty confirmed transcript hash; its tag and interim hash follow from it.
  const Secret tag = mac(view(s->secrets.confirmation_key), s->context.confirmed_transcript_hash);
  s->interim_transcript_hash =
      interim_transcript_hash(s->context.confirmed_transcript_hash, Bytes(tag.begin(), tag.end()));
  // The leaf count must match the tree, which holds just the founder.
  s->secret_tree = SecretTree(view(s->secrets.encryption_secret), 1, config.limits);
  return Group(std::move(s));
}

MlsResult<Group> Group::join(const Welcome& welcome, const KeyPackageBundle& bundle,
                             std::optional<RatchetTreeNodes> tree_nodes, const PskStore& psks,
                             GroupConfig config) {
  if (welcome.cipher_suite != suite_id) return fail(Error{"unsupported welcome cipher suite"});
  // A Welcome can serve several new members. The hash of our key package picks out the entry
  // sealed to our init key.
  const Bytes ref = bundle.key_package.ref();
  auto entry = std::find_if(welcome.secrets.begin(), welcome.secrets.end(),
                            [&](const EncryptedGroupSecrets& e) { return e.new_member == ref; });
  if (entry == welcome.secrets.end()) return fail(Error{"welcome is not for this key package"});
  // The encrypted group info is the context of this decryption, so an entry taken from another
  // Welcome does not open.
  NIMBREL_MLS_TRY(gs_bytes, decrypt_with_label(view(bundle.init_private), "Welcome",
                                               welcome.encrypted_group_info,
                                               entry->encrypted_group_secrets.kem_output,
                                               entry->encrypted_group_secrets.ciphertext));
  NIMBREL_MLS_TRY(gs, decode<GroupSecrets>(view(gs_bytes)));

  auto s = std::make_unique<State>();
  s->config = config;
  // The PSKs go into the welcome secret, which yields the key of the group info. They have to be
  // resolved before anything about the group can be read.
  NIMBREL_MLS_TRY(psk, s->resolve_psks(gs.psks, psks));
  const Secret welcome_secret = welcome_secret_from_joiner(gs.joiner_secret, view(psk));
  const auto [key, nonce] = welcome_key_nonce(view(welcome_secret));
  auto gi_bytes = crypto::aes128_gcm_open(aes_key(key), aes_nonce(nonce),
                                          welcome.encrypted_group_info, {});
  if (!gi_bytes) return fail(Error{"group info does not decrypt"});
  NIMBREL_MLS_TRY(gi, decode<GroupInfo>(BytesView(gi_bytes->data(), gi_bytes->size())));
  if (gi.group_context.cipher_suite != suite_id) return fail(Error{"unsupported group cipher suite"});

  // A tree handed in by the caller takes precedence. The extension is read when there is none, and
  // the first one found is then kept.
  for (const Extension& e : gi.extensions) {
    if (e.type == extension_type::ratchet_tree && !tree_nodes) {
      NIMBREL_MLS_TRY(nodes, decode_all(e.data, read_ratchet_tree));
      tree_nodes = std::move(nodes);
    }
  }
  if (!tree_nodes) return fail(Error{"no ratchet tree for the welcome"});
  NIMBREL_MLS_TRY(tree, RatchetTree::from_nodes(std::move(*tree_nodes)));
  // The tree is checked as a whole before anything in it is used: the leaves, then the parent
  // hashes, then the tree hash against the group context. The signer's key below comes from this
  // tree.
  if (auto ok = tree.verify_leaves(gi.group_context.group_id); !ok) return fail(ok.error());
  if (!tree.parent_hashes_valid()) return fail(Error{"invalid parent hashes in the ratchet tree"});
  if (tree.tree_hash() != gi.group_context.tree_hash) {
    return fail(Error{"ratchet tree does not match the group's tree hash"});
  }
  const LeafNode* signer = tree.leaf(gi.signer);
  if (!signer || !gi.verify(signer->signature_key)) {
    return fail(Error{"invalid group info signature"});
  }
  // The welcome does not name our position, so the leaf is found by comparing whole leaf nodes.
  // The key package's leaf carries fresh keys, which sets it apart from leaves of the same
  // identity.
  std::optional<std::uint32_t> own;
  for (std::uint32_t i = 0; i < tree.leaf_count(); ++i) {
    if (const LeafNode* l = tree.leaf(i); l && *l == bundle.key_package.leaf_node) own = i;
  }
  if (!own) return fail(Error{"own leaf not in the ratchet tree"});

  s->own_leaf = *own;
  NIMBREL_MLS_TRY(own_signer, signing_key(view(bundle.signature_private)));
  s->signer = std::move(own_signer);
  // Leaf i sits at node 2i in the array form of the tree, so leaf 3 is stored under node 6.
  s->private_keys[tree_math::leaf_to_node(*own)] = bundle.encryption_private;
  // The given secret belongs to the lowest node above both us and the signer. From there it is
  // hashed upwards, one step for each node of the signer's filtered path, to give the private keys
  // up to the root.
  if (gs.path_secret) {
    const std::uint32_t own_node = tree_math::leaf_to_node(*own);
    const std::uint32_t ancestor =
        tree_math::common_ancestor(own_node, tree_math::leaf_to_node(gi.signer));
    Secret secret = to_secret(*gs.path_secret);
    for (std::uint32_t p : tree.filtered_direct_path(gi.signer)) {
      // Nodes below the common ancestor are skipped, since we hold no secret for them. With four
      // leaves, signer 0 and own leaf 3, the path is nodes 1 and 3: node 1 is passed over and the
      // secret is that of node 3.
      if (p != ancestor && !tree_math::in_subtree(ancestor, p)) continue;
      const HpkeKeyPair pair = node_key_pair(view(secret));
      // The derived public key must equal the one in the tree. Otherwise we would store a private
      // key that opens nothing sent to this node. The blank test comes first, as a blank node has
      // no key to compare.
      if (tree.is_blank(p) ||
          !std::equal(pair.public_key.begin(), pair.public_key.end(),
                      tree.encryption_key(p).begin(), tree.encryption_key(p).end())) {
        return fail(Error{"path secret does not match the ratchet tree"});
      }
      s->private_keys[p] = to_secret(pair.private_key.view());
      secret = next_path_secret(view(secret));
    }
  }
  // The local tree is moved into the State only after its last use above.
  s->tree = std::move(tree);
  s->context = gi.group_context;
  s->secrets = derive_from_joiner(gs.joiner_secret, view(psk), s->context);
  const Secret tag = mac(view(s->secrets.confirmation_key), s->context.confirmed_transcript_hash);
  // The tag can be right only if our joiner secret, PSKs and context agree with those of the
  // committer, so it confirms the whole derivation.
  if (!constant_time_equal(view(tag), gi.confirmation_tag)) {
    return fail(Error{"invalid group info confirmation tag"});
  }
  s->interim_transcript_hash =
      interim_transcript_hash(s->context.confirmed_transcript_hash, gi.confirmation_tag);
  s->secret_tree =
      SecretTree(view(s->secrets.encryption_secret), s->tree.leaf_count(), config.limits);
  // Wiping waits until here because the joiner secret was still needed for the epoch secrets
  // above.
  crypto::wipe(gs.joiner_secret.data(), gs.joiner_secret.size());
  if (gs.path_secret) crypto::wipe(gs.path_secret->data(), gs.path_secret->size());
  return Group(std::move(s));
}

MlsResult<MadeCommit> Group::commit(std::vector<Proposal> proposals, bool with_path) {
  State& cur = *s_;
  if (!cur.active) return fail(Error{"not a member of the group any more"});
  // The work is done on a copy, so an error on the way leaves the tree, keys and epoch of this
  // group as they were.
  auto next = std::make_unique<State>(cur);
  // The copy brings along any earlier pending commit. Clearing it keeps pending States from
  // holding one another and leaves none behind once this one is applied.
  next->pending.reset();
  std::vector<std::pair<Proposal, std::uint32_t>> list;
  // The proposals are sent by value, which makes the committer their sender. An update proposal is
  // therefore refused in apply_proposals.
  for (const Proposal& p : proposals) list.emplace_back(p, cur.own_leaf);
  NIMBREL_MLS_TRY(applied, apply_proposals(next->tree, list, cur.own_leaf, cur.context.group_id));
  NIMBREL_MLS_TRY(psk, cur.resolve_psks(applied.psks, {}));

  GroupContext provisional = cur.context;
  provisional.epoch += 1;
  if (applied.extensions) provisional.extensions = *applied.extensions;
  Commit commit;
  for (Proposal& p : proposals) commit.proposals.push_back(ProposalOrRef{std::move(p)});
  // Without a path the commit secret stays at hash_size zero bytes. The process method starts from
  // the same value, so both sides derive the same epoch.
  Secret commit_secret(hash_size, 0);
  std::map<std::uint32_t, Secret> path_secrets;
  if (with_path || applied.path_required) {
    // The added leaves are passed along because new members get their path secret through the
    // Welcome and not from the commit.
    NIMBREL_MLS_TRY(created,
                    next->tree.create_path(cur.own_leaf, *next->tree.leaf(cur.own_leaf),
                                           cur.signer, provisional, applied.added));
    commit.path = std::move(created.path);
    commit_secret = std::move(created.commit_secret);
    for (auto& [node, key] : created.private_keys) next->private_keys[node] = std::move(key);
    path_secrets = std::move(created.path_secrets);
  } else {
    // Without a path nothing more changes the tree, so its hash can be taken as soon as the
    // proposals are in.
    provisional.tree_hash = next->tree.tree_hash();
  }

  FramedContent content;
  content.group_id = cur.context.group_id;
  // The commit still belongs to the epoch it ends. Receivers check its signature and membership
  // tag with the context and keys they have at that point.
  content.epoch = cur.context.epoch;
  content.sender = {SenderType::member, cur.own_leaf};
  content.content = std::move(commit);
  NIMBREL_MLS_TRY(signed_content, sign_content(WireFormat::public_message, std::move(content),
                                               cur.signer, cur.context));
  // The order from here on is fixed. The transcript hash takes in the signature, the epoch secrets
  // depend on that hash, the confirmation tag comes from those secrets, and the membership tag
  // covers the confirmation tag.
  provisional.confirmed_transcript_hash = confirmed_transcript_hash(
      cur.interim_transcript_hash, signed_content.confirmed_transcript_input());
  EpochSecrets secrets = derive_epoch_secrets(view(cur.secrets.init_secret), view(commit_secret),
                                              view(psk), provisional);
  const Secret tag = mac(view(secrets.confirmation_key), provisional.confirmed_transcript_hash);
  signed_content.auth.confirmation_tag.assign(tag.begin(), tag.end());
  NIMBREL_MLS_TRY(pub, to_public_message(signed_content, cur.context,
                                         view(cur.secrets.membership_key)));

  MadeCommit out;
  out.commit = encode(MlsMessage{1, std::move(pub)});
  // These two are copied out because `secrets` is moved into the next State two lines below, and
  // the Welcome still needs them.
  const Secret welcome_secret = secrets.welcome_secret;
  const Secret joiner_secret = secrets.joiner_secret;
  next->enter_epoch(cur, provisional, signed_content.auth.confirmation_tag, std::move(secrets));

  if (!applied.added.empty()) {
    GroupInfo gi;
    // New members start in the new epoch, so they are given the context after the commit, not the
    // one it was signed in.
    gi.group_context = next->context;
    if (cur.config.ratchet_tree_in_welcome) {
      gi.extensions.push_back({extension_type::ratchet_tree, next->tree.encode()});
    }
    gi.confirmation_tag = signed_content.auth.confirmation_tag;
    gi.signer = cur.own_leaf;
    gi.sign(cur.signer);
    const auto [key, nonce] = welcome_key_nonce(view(welcome_secret));
    Welcome welcome;
    // The group info is sealed once for all new members. What differs for each of them is the
    // small GroupSecrets sealed to their own init key.
    welcome.encrypted_group_info = crypto::aes128_gcm_seal(aes_key(key), aes_nonce(nonce),
                                                           encode(gi), {});
    for (std::size_t i = 0; i < applied.added.size(); ++i) {
      GroupSecrets gs;
      gs.joiner_secret.assign(joiner_secret.begin(), joiner_secret.end());
      gs.psks = applied.psks;
      if (!path_secrets.empty()) {
        // The new member gets the secret of the lowest node it shares with the committer and
        // derives those above by itself. For committer 0 and new leaf 3 in a tree of four leaves
        // that is node 3. If no secret was made for that node, the field stays unset.
        const std::uint32_t ancestor = tree_math::common_ancestor(
            tree_math::leaf_to_node(cur.own_leaf), tree_math::leaf_to_node(applied.added[i]));
        auto found = path_secrets.find(ancestor);
        if (found != path_secrets.end()) {
          gs.path_secret = Bytes(found->second.begin(), found->second.end());
        }
      }
      Bytes plain = encode(gs);
      crypto::wipe(gs.joiner_secret.data(), gs.joiner_secret.size());
      if (gs.path_secret) crypto::wipe(gs.path_secret->data(), gs.path_secret->size());
      const KeyPackage& kp = applied.added_key_packages[i];
      auto sealed_result = encrypt_with_label(kp.init_key, "Welcome",
                                              welcome.encrypted_group_info, plain);
      // The plaintext is wiped before the result is looked at, so it is also gone when the
      // encryption has failed.
      crypto::wipe(plain.data(), plain.size());
      if (!sealed_result) return fail(sealed_result.error());
      auto sealed = std::move(*sealed_result);
      welcome.secrets.push_back(
          {kp.ref(), HpkeCiphertext{std::move(sealed.enc), std::move(sealed.ciphertext)}});
    }
    out.welcome = encode(MlsMessage{1, std::move(welcome)});
  }
  // The group stays in its old epoch until apply_pending_commit, so another member's commit can
  // still be processed if it wins. A second call to commit replaces the pending one.
  cur.pending = std::shared_ptr<const State>(std::move(next));
  cur.pending_commit = out.commit;
  return out;
}

MlsResult<void> Group::apply_pending_commit() {
  if (!s_->pending) return fail(Error{"no pending commit"});
  // The copy is complete before s_ is replaced; the old State, which holds the pending one, is
  // destroyed only after that.
  s_ = std::make_unique<State>(*s_->pending);
  return {};
}

void Group::discard_pending_commit() {
  s_->pending.reset();
  s_->pending_commit.clear();
}

MlsResult<Bytes> Group::group_info(bool with_ratchet_tree) const {
  GroupInfo gi;
  gi.group_context = s_->context;
  if (with_ratchet_tree) {
    gi.extensions.push_back({extension_type::ratchet_tree, s_->tree.encode()});
  }
  // The extension's data is the external public key with its length in front, not the bare key
  // bytes, hence the Writer.
  gi.extensions.push_back({extension_type::external_pub, [&] {
                             Writer w;
                             w.bytes(s_->secrets.external_pub());
                             return std::move(w).take();
                           }()});
  // The tag is computed again from the epoch's confirmation key and transcript hash. It has to be
  // in place before the signing below, which covers it.
  const Secret tag = mac(view(s_->secrets.confirmation_key), s_->context.confirmed_transcript_hash);
  gi.confirmation_tag.assign(tag.begin(), tag.end());
  gi.signer = s_->own_leaf;
  gi.sign(s_->signer);
  return encode(MlsMessage{1, std::move(gi)});
}

MlsResult<Bytes> Group::encrypt_application(BytesView data, BytesView authenticated_data) {
  State& s = *s_;
  if (!s.active) return fail(Error{"not a member of the group any more"});
  FramedContent content;
  content.group_id = s.context.group_id;
  content.epoch = s.context.epoch;
  content.sender = {SenderType::member, s.own_leaf};
  content.authenticated_data.assign(authenticated_data.begin(), authenticated_data.end());
  content.content = Bytes(data.begin(), data.end());
  // Signing comes before encryption, so the signature travels inside the ciphertext and outsiders
  // cannot see who signed.
  NIMBREL_MLS_TRY(signed_content, sign_content(WireFormat::private_message, std::move(content),
                                               s.signer, s.context));
  NIMBREL_MLS_TRY(pm, encrypt_private_message(signed_content, s.secret_tree,
                                              view(s.secrets.sender_data_secret),
                                              s.config.padding));
  return encode(MlsMessage{1, std::move(pm)});
}

MlsResult<Received> Group::process(const MlsMessage& message, const PskStore& psks) {
  return process(message, psks, nullptr);
}

MlsResult<Received> Group::process(const MlsMessage& message, SignatureCheck& deferred) {
  // No outside PSKs can be given on this path, so a commit that needs them has to go through the
  // other overload.
  return process(message, {}, &deferred);
}

// With `deferred` set, the signature check of application data is handed to the caller, who must
// carry it out before relying on the result. Handshake messages are verified here in either case,
// because they change the group's state.
MlsResult<Received> Group::process(const MlsMessage& message, const PskStore& psks, SignatureCheck* deferred) {
  State& cur = *s_;
  if (!cur.active) return fail(Error{"not a member of the group any more"});
  AuthenticatedContent content;
  if (const auto* pm = std::get_if<PrivateMessage>(&message.body)) {
    if (pm->group_id != cur.context.group_id) return fail(Error{"message for another group"});
    if (pm->epoch != cur.context.epoch) {
      // An old epoch's secrets are kept for late application data. A proposal or commit from
      // another epoch could not be applied to the current tree.
      if (pm->content_type != ContentType::application) {
        return fail(Error{"handshake message from another epoch"});
      }
      auto past = std::find_if(cur.past.begin(), cur.past.end(),
                               [&](const PastEpoch& p) { return p.epoch == pm->epoch; });
      if (past == cur.past.end()) return fail(Error{"message from an unknown epoch"});
      NIMBREL_MLS_TRY(old, decrypt_private_message(*pm, past->secret_tree,
                                                   view(past->sender_data_secret)));
      // The key is taken from the old epoch's own list, since the leaf may have changed hands or
      // keys since then.
      auto key = past->signature_keys.find(old.content.sender.index);
      if (key == past->signature_keys.end()) return fail(Error{"invalid message signature"});
      if (deferred != nullptr) {
        *deferred = content_signature_check(old, past->context, key->second);
      } else if (!verify_content_signature(old, past->context, key->second)) {
        return fail(Error{"invalid message signature"});
      }
      return Received(ReceivedApplication{old.content.sender.index,
                                          std::get<Bytes>(old.content.content),
                                          old.content.authenticated_data});
    }
    NIMBREL_MLS_TRY(decrypted, decrypt_private_message(*pm, cur.secret_tree,
                                                       view(cur.secrets.sender_data_secret)));
    content = std::move(decrypted);
  } else if (const auto* pub = std::get_if<PublicMessage>(&message.body)) {
    if (pub->content.group_id != cur.context.group_id) return fail(Error{"message for another group"});
    if (pub->content.epoch != cur.context.epoch) return fail(Error{"message from another epoch"});
    // from_public_message checks the tag for members alone, so other sender types have to be
    // refused before it is called.
    if (pub->content.sender.type != SenderType::member) {
      return fail(Error{"unsupported sender type"});
    }
    NIMBREL_MLS_TRY(checked,
                    from_public_message(*pub, cur.context, view(cur.secrets.membership_key)));
    content = std::move(checked);
  } else {
    return fail(Error{"not a group message"});
  }

  const std::uint32_t sender = content.content.sender.index;
  // The sender index comes from the message, so the leaf may turn out to be blank; the signature
  // key can be read only after the null test.
  const LeafNode* sender_leaf = cur.tree.leaf(sender);
  if (!sender_leaf) return fail(Error{"message from a blank leaf"});
  if (deferred != nullptr && content.content.content_type() == ContentType::application) {
    *deferred = content_signature_check(content, cur.context, sender_leaf->signature_key);
  } else if (!verify_content_signature(content, cur.context, sender_leaf->signature_key)) {
    return fail(Error{"invalid message signature"});
  }
  // Our own commit takes effect through apply_pending_commit, which has the private keys made for
  // its path. The message itself does not give them back to us.
  if (sender == cur.own_leaf && content.content.content_type() != ContentType::application) {
    return fail(Error{"own handshake message"});
  }

  if (const auto* data = std::get_if<Bytes>(&content.content.content)) {
    return Received(ReceivedApplication{sender, *data, content.content.authenticated_data});
  }
  if (const auto* proposal = std::get_if<Proposal>(&content.content.content)) {
    // Commits refer to a proposal by this hash of the whole authenticated content, signature
    // included. The sender is stored with it, because an update later applies to the proposer's
    // leaf and not to the committer's.
    const Bytes ref = ref_hash("MLS 1.0 Proposal Reference", encode(content));
    cur.proposals[ref] = CachedProposal{*proposal, sender};
    return Received(ReceivedProposal{sender});
  }

  const Commit& commit = std::get<Commit>(content.content.content);
  std::vector<std::pair<Proposal, std::uint32_t>> list;
  // A proposal given by value counts as the committer's own, and one given by reference keeps its
  // original sender. The order of the list is kept, since it decides how PSKs and adds are taken.
  for (const ProposalOrRef& p : commit.proposals) {
    if (const auto* value = std::get_if<Proposal>(&p.value)) {
      list.emplace_back(*value, sender);
    } else {
      auto found = cur.proposals.find(std::get<Bytes>(p.value));
      if (found == cur.proposals.end()) return fail(Error{"commit refers to an unknown proposal"});
      list.emplace_back(found->second.proposal, found->second.sender);
    }
  }
  auto next = std::make_unique<State>(cur);
  NIMBREL_MLS_TRY(applied, apply_proposals(next->tree, list, sender, cur.context.group_id));
  ReceivedCommit result{sender, false, applied.added, applied.removed};
  // This test comes right after the proposals, before path and PSKs are looked at. The inactive
  // mark is put on the current State and `next` is dropped, so the group stays at the last epoch
  // it could read.
  if (std::find(applied.removed.begin(), applied.removed.end(), cur.own_leaf) !=
      applied.removed.end()) {
    // Nothing further of this group can be read; the commit's path is not for us.
    cur.active = false;
    cur.pending.reset();
    result.removed_self = true;
    return Received(result);
  }
  // A missing path would mean a commit secret of plain zeros where the proposals call for fresh
  // key material, for instance after a remove.
  if (applied.path_required && !commit.path) return fail(Error{"commit without a required path"});
  NIMBREL_MLS_TRY(psk, cur.resolve_psks(applied.psks, psks));

  GroupContext provisional = cur.context;
  provisional.epoch += 1;
  if (applied.extensions) provisional.extensions = *applied.extensions;
  Secret commit_secret(hash_size, 0);
  if (commit.path) {
    // The path secret is opened with one of our private keys in `next`, and the keys derived from
    // it replace the old ones on the nodes we share with the sender.
    NIMBREL_MLS_TRY(merged, next->tree.merge_path(sender, *commit.path, cur.own_leaf,
                                                  next->private_keys, provisional, applied.added));
    commit_secret = std::move(merged.commit_secret);
    for (auto& [node, key] : merged.private_keys) next->private_keys[node] = std::move(key);
  } else {
    provisional.tree_hash = next->tree.tree_hash();
  }
  // The same chain as in commit, fed with the received signature. A difference in tree,
  // extensions, PSKs or path secret shows up as a wrong confirmation tag.
  provisional.confirmed_transcript_hash =
      confirmed_transcript_hash(cur.interim_transcript_hash, content.confirmed_transcript_input());
  EpochSecrets secrets = derive_epoch_secrets(view(cur.secrets.init_secret), view(commit_secret),
                                              view(psk), provisional);
  const Secret tag = mac(view(secrets.confirmation_key), provisional.confirmed_transcript_hash);
  if (!constant_time_equal(view(tag), content.auth.confirmation_tag)) {
    return fail(Error{"invalid confirmation tag"});
  }
  next->enter_epoch(cur, provisional, content.auth.confirmation_tag, std::move(secrets));
  // The new State replaces the old one only after the tag has matched, so a refused commit leaves
  // the group in its present epoch.
  s_ = std::move(next);
  return Received(result);
}

}  // namespace nimbrel::mls
