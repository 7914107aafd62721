// Key packages, groups and the messages of a group: everything here works on the engine's
// in-memory MLS storage only; saving it is the caller's.
#include <algorithm>
#include <chrono>

#include "libs/e2e/e2e_engine.h"
#include "libs/e2e/member_credential.h"
#include "platform/crypto/hash.h"
#include "platform/sqlite/statement.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::e2e {
namespace {

// Storage layout: one entry per group and one per key package of this member, and for a group
// joined from a Welcome the epoch it was joined at.
constexpr std::string_view group_prefix = "group/";
// Followed by the key package's reference, which is also how an entry of a Welcome names its
// recipient.
constexpr std::string_view key_package_prefix = "kp/";
// Followed by the group id; the value is the epoch as eight bytes, highest byte first.
constexpr std::string_view joined_prefix = "joined/";

// The id is appended raw, with no length or escaping: "group/" and the id "c1" give "group/c1".
// The prefixes keep a group and its joined epoch apart although both use the same id.
crypto::ByteBuffer storage_key(std::string_view prefix, mls::BytesView id) {
  crypto::ByteBuffer key(prefix.begin(), prefix.end());
  key.insert(key.end(), id.begin(), id.end());
  return key;
}


E2eError store_lock() { return E2eError::internal("store lock"); }

// Returns a copy, so the read lock is gone once the caller looks at the value. A missing key is an
// empty optional and not an error; only a failed lock fails.
Result<std::optional<crypto::ByteBuffer>, E2eError> storage_get(MlsStorage& storage,
                                                                const crypto::ByteBuffer& key) {
  auto lock = storage.read();
  if (!lock) return fail(store_lock());
  const auto found = (*lock)->find(key);
  if (found == (*lock)->end()) return std::optional<crypto::ByteBuffer>();
  return std::optional<crypto::ByteBuffer>(found->second);
}

// Replaces the value already under the key, if there is one.
Result<void, E2eError> storage_put(MlsStorage& storage, crypto::ByteBuffer key, crypto::ByteBuffer value) {
  auto lock = storage.write();
  if (!lock) return fail(store_lock());
  (**lock)[std::move(key)] = std::move(value);
  return {};
}

// Erasing a key that is not there succeeds, which create_group relies on when it clears a joined
// epoch that may not exist.
Result<void, E2eError> storage_erase(MlsStorage& storage, const crypto::ByteBuffer& key) {
  auto lock = storage.write();
  if (!lock) return fail(store_lock());
  (*lock)->erase(key);
  return {};
}

// Wall-clock time, as key package lifetimes are compared on other devices too; a monotonic clock
// would mean nothing there.
std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

mls::LeafTemplate leaf_template(mls::Credential credential) {
  mls::LeafTemplate leaf;
  leaf.credential = std::move(credential);
  leaf.capabilities.versions = {1};
  leaf.capabilities.cipher_suites = {0x0001, 0x0002, 0x0003};
  leaf.capabilities.credentials = {mls::credential_type::basic};
  const std::uint64_t now = now_seconds();
  // Valid from one hour ago, so a reader whose clock runs a little behind does not find it not yet
  // begun, until 84 days from now (84 * 86,400 = 7,257,600 seconds).
  leaf.lifetime = {now - 3600, now + 7'257'600};
  return leaf;
}

// Every group of the engine, created or joined: past epochs keep no resumption PSK, as the
// engine never proposes one.
mls::GroupConfig group_config() {
  mls::GroupConfig config;
  config.resumption_psks = 0;
  return config;
}

// The bundle as stored: the key package and its two private keys. The signing key is the
// engine's own.
crypto::ByteBuffer encode_bundle(const mls::KeyPackageBundle& bundle) {
  mls::Writer w;
  // decode_bundle reads these three fields back in the same order; change both together, and mind
  // that bundles already saved have this layout.
  w.bytes(mls::encode(bundle.key_package));
  w.bytes(mls::view(bundle.init_private));
  w.bytes(mls::view(bundle.encryption_private));
  return std::move(w).take();
}

// Leaves signature_private unset, since it is not part of the stored form; join_from_welcome fills
// it in before using the bundle.
mls::MlsResult<mls::KeyPackageBundle> decode_bundle(mls::BytesView bytes) {
  return mls::decode_all(bytes, [](mls::Reader& r) -> mls::MlsResult<mls::KeyPackageBundle> {
    mls::KeyPackageBundle bundle;
    NIMBREL_MLS_TRY(kp, r.bytes());
    NIMBREL_MLS_TRY(key_package, mls::decode<mls::KeyPackage>(kp));
    NIMBREL_MLS_TRY(init, r.bytes());
    NIMBREL_MLS_TRY(enc, r.bytes());
    bundle.key_package = std::move(key_package);
    bundle.init_private = mls::to_secret(init);
    bundle.encryption_private = mls::to_secret(enc);
    // These buffers held the private keys in the clear, so they are overwritten. It has to come
    // after to_secret has read them.
    crypto::wipe(init.data(), init.size());
    crypto::wipe(enc.data(), enc.size());
    return bundle;
  });
}

// Bytes that do not decode come from outside the engine, hence invalid and not internal.
Result<mls::MlsMessage, E2eError> decode_message(mls::BytesView data) {
  auto message = mls::decode<mls::MlsMessage>(data);
  if (!message) return fail(E2eError::invalid(message.error().reason));
  return std::move(*message);
}

}  // namespace

// The identity is the member's JSON as raw bytes. The signature key is not in it:
// member_of_credential takes that from the leaf, next to the credential.
mls::Credential E2eEngine::member_credential() const {
  mls::Credential credential;
  credential.type = mls::credential_type::basic;
  const std::string identity = member_.to_json();
  credential.identity.assign(identity.begin(), identity.end());
  return credential;
}

// Makes 20 key packages and returns their public encodings. The private keys stay behind in
// storage, under the reference by which join_from_welcome later finds them.
Result<std::vector<mls::Bytes>, E2eError> E2eEngine::new_key_packages() {
  std::vector<mls::Bytes> made;
  for (int i = 0; i < 20; ++i) {
    auto bundle = std::optional(mls::make_key_package(leaf_template(member_credential()), signer_));
    // Stored before the package is handed out: a Welcome made for a package whose private keys are
    // missing could not be joined.
    auto stored = storage_put(*storage_, storage_key(key_package_prefix, bundle->key_package.ref()),
                              encode_bundle(*bundle));
    if (!stored) return fail(stored.error());
    made.push_back(mls::encode(bundle->key_package));
  }
  return made;
}

// Parses, validates and identifies a key package in that order, so a returned member comes from a
// package that passed validation. Both add_to_group and accepts_key_package go through here.
Result<ReadKeyPackage, E2eError> read_key_package(mls::BytesView bytes) {
  mls::Reader r(bytes);
  auto key_package = mls::KeyPackage::read(r);
  if (!key_package) return fail(E2eError::invalid(key_package.error().reason));
  // Reading stops at the end of one key package, so bytes left over have to be refused separately.
  if (!r.empty()) return fail(E2eError::invalid("TrailingData"));
  // The current time goes into the check, so the same bytes can pass now and fail once their
  // lifetime is over.
  if (auto valid = mls::validate_key_package(*key_package, now_seconds()); !valid) {
    // Our own check names the suite; this system's text for it is ours to give.
    if (key_package->cipher_suite != mls::suite_id) return fail(E2eError::invalid("key package ciphersuite"));
    return fail(E2eError::invalid(valid.error().reason));
  }
  const mls::LeafNode& leaf = key_package->leaf_node;
  auto member = member_of_credential(leaf.credential, leaf.signature_key);
  if (!member) return fail(member.error());
  return ReadKeyPackage{std::move(*key_package), std::move(*member)};
}

// Decides whether an offered key package belongs to whom it is said to. A failure on the way, be
// it parsing, a lookup or the query, answers false, so the caller cannot tell a refusal from an
// error.
bool E2eEngine::accepts_key_package(std::string_view conversation, mls::BytesView key_package,
                                    std::string_view offered_label,
                                    const std::optional<std::string>& user, bool allow_server) {
  auto read = read_key_package(key_package);
  if (!read) return false;
  // The label is worked out from the package's own credential and compared with the offered one,
  // so a package listed under another member's label is refused.
  if (e2e::member_label(read->member) != offered_label) return false;
  const DeviceCert* cert = read->member.cert();
  // A member without a device certificate has no identity key to compare, so allow_server alone
  // decides and user is not looked at.
  if (cert == nullptr) return allow_server;
  if (user) {
    const auto recorded = identity_key(*user);
    // Three cases refuse here: the lookup failed, no key is recorded for the user, or the recorded
    // key differs from the one in the certificate.
    return recorded && *recorded && **recorded == cert->identity_pub;
  }
  // With no user named, the identity key may be that of any person recorded in this conversation
  // under this account.
  auto stmt = conn_.prepare_cached(
      "SELECT i.identity_pub FROM e2e_people p JOIN e2e_identities i\n"
      "               ON i.account = p.account AND i.user = p.user\n"
      "             WHERE p.account = ?1 AND p.conversation = ?2");
  if (!stmt || !stmt->bind_all(account_, conversation)) return false;
  while (true) {
    auto row = stmt->step();
    // A failed step and the end of the rows both mean that no match was found.
    if (!row || !*row) return false;
    auto key = stmt->column<std::string>(0);
    // A row whose key cannot be read is passed over and the next one tried.
    if (key && *key == cert->identity_pub) return true;
  }
}

// ---- groups ----

struct E2eEngine::DecodedGroups {
  // The bytes are the encoding that belongs to the group. load_group uses an entry only while
  // storage holds the same bytes, so storage that was changed or put back by other means is
  // decoded afresh.
  std::map<crypto::ByteBuffer, std::pair<crypto::ByteBuffer, mls::Group>> by_key;  // storage key → (bytes, group)
};

// DecodedGroups is defined here and not inside the class, so the engine gets its empty cache
// through this function.
std::shared_ptr<E2eEngine::DecodedGroups> E2eEngine::make_decoded_groups() { return std::make_shared<E2eEngine::DecodedGroups>(); }

// Writes the group to storage and then to the cache. The other methods change a copy from
// load_group, and nothing they do to it lasts until it passes through here.
Result<void, E2eError> E2eEngine::store_group(const mls::Group& group) {
  mls::Writer w;
  group.write(w);
  crypto::ByteBuffer key = storage_key(group_prefix, group.group_id());
  crypto::ByteBuffer bytes = std::move(w).take();
  auto& cached = decoded_groups_->by_key;
  // Dropped first for two reasons: a failed write then leaves no entry behind, and emplace below
  // would keep an old entry instead of replacing it.
  cached.erase(key);
  // Key and bytes are passed as copies because both are moved into the cache afterwards.
  if (auto put = storage_put(*storage_, key, bytes); !put) return put;
  cached.emplace(std::move(key), std::pair{std::move(bytes), group});
  return {};
}

// Returns the caller's own copy of the group. Storage is asked first and the cache only saves the
// decoding, so a group erased from storage is not_member even if its decoded form is still cached.
Result<mls::Group, E2eError> E2eEngine::load_group(std::string_view conversation) {
  crypto::ByteBuffer key = storage_key(group_prefix, crypto::as_bytes(conversation));
  auto stored = storage_get(*storage_, key);
  if (!stored) return fail(stored.error());
  if (!*stored) return fail(E2eError::not_member(std::string(conversation)));
  auto& cached = decoded_groups_->by_key;
  if (const auto hit = cached.find(key); hit != cached.end() && hit->second.first == **stored) {
    // A group that is stored but no longer active is reported like one that was never there.
    if (!hit->second.second.active()) return fail(E2eError::not_member(std::string(conversation)));
    return hit->second.second;
  }
  auto group = mls::decode_all(**stored, [](mls::Reader& r) { return mls::Group::read(r); });
  // The engine wrote these bytes itself, so failing to read them is internal and not the caller's
  // invalid input.
  if (!group) return fail(E2eError::internal(group.error().reason));
  cached.erase(key);
  // The cache gets a copy of the group and the caller the original. This comes before the check
  // for active, so the next load of an inactive group is spared the decoding too.
  cached.emplace(std::move(key), std::pair{std::move(**stored), *group});
  if (!group->active()) return fail(E2eError::not_member(std::string(conversation)));
  return std::move(*group);
}

Result<CreatedGroup, E2eError> E2eEngine::create_group(std::string_view conversation) {
  const mls::Bytes id(crypto::as_bytes(conversation).begin(), crypto::as_bytes(conversation).end());
  auto existing = storage_get(*storage_, storage_key(group_prefix, id));
  if (!existing) return fail(existing.error());
  // Holds for an inactive group as well, since only the presence of the entry counts; forget_group
  // has to come first.
  if (*existing) return fail(E2eError::internal("a group with this id already exists"));
  auto group = std::optional(mls::Group::create(id, leaf_template(member_credential()), signer_, group_config()));
  if (auto stored = store_group(*group); !stored) return fail(stored.error());
  // Made here, the group has no epoch from before this device.
  if (auto erased = storage_erase(*storage_, storage_key(joined_prefix, id)); !erased) return fail(erased.error());
  auto info = group->group_info(false);
  if (!info) return fail(E2eError::internal(info.error().reason));
  mls::Writer tree;
  mls::write_ratchet_tree(tree, group->tree().to_nodes());
  return CreatedGroup{std::move(*info), std::move(tree).take()};
}

// Finds the key package the Welcome was made for, joins with it, stores the group, uses up the
// package and records the epoch. Returns the group id as the conversation name. Storage failures
// are reported as invalid here, with their own text.
Result<std::string, E2eError> E2eEngine::join_from_welcome(mls::BytesView welcome_bytes) {
  auto message = decode_message(welcome_bytes);
  if (!message) return fail(message.error());
  const auto* welcome = std::get_if<mls::Welcome>(&message->body);
  if (welcome == nullptr) return fail(E2eError::invalid("not a Welcome"));

  // The recipient entry that names one of our key packages.
  std::optional<mls::KeyPackageBundle> bundle;
  // Outside the loop because the key of the matching entry is needed again after the join, to
  // erase that package.
  crypto::ByteBuffer bundle_key;
  for (const mls::EncryptedGroupSecrets& entry : welcome->secrets) {
    bundle_key = storage_key(key_package_prefix, entry.new_member);
    auto stored = storage_get(*storage_, bundle_key);
    if (!stored) return fail(E2eError::invalid(stored.error().text()));
    // An entry that is not ours is normal: one Welcome can serve several new members.
    if (!*stored) continue;
    auto decoded = decode_bundle(**stored);
    if (!decoded) return fail(E2eError::invalid(decoded.error().reason));
    bundle = std::move(*decoded);
    break;
  }
  if (!bundle) return fail(E2eError::invalid("welcome is not for any key package of this member"));
  // Stored bundles lack the signing key, so the engine's own is put in before the join.
  bundle->signature_private = mls::to_secret(signer_.seed().view());

  auto group = mls::Group::join(*welcome, *bundle, std::nullopt, {}, group_config());
  if (!group) return fail(E2eError::invalid(group.error().reason));
  const crypto::ByteBuffer key = storage_key(group_prefix, group->group_id());
  auto existing = storage_get(*storage_, key);
  if (!existing) return fail(E2eError::invalid(existing.error().text()));
  // Checked before anything is written, so a refused Welcome neither replaces the existing group
  // nor uses up the key package.
  if (*existing) return fail(E2eError::invalid("a group with this id already exists"));
  if (auto stored = store_group(*group); !stored) return fail(E2eError::invalid(stored.error().text()));
  // A key package joins once.
  if (auto erased = storage_erase(*storage_, bundle_key); !erased) return fail(E2eError::invalid(erased.error().text()));
  // Highest byte first: epoch 258 is stored as six zero bytes, then 1, then 2. joined_epoch
  // reverses this.
  crypto::ByteBuffer epoch(8);
  for (int i = 0; i < 8; ++i) epoch[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(group->epoch() >> (56 - 8 * i));
  if (auto put = storage_put(*storage_, storage_key(joined_prefix, group->group_id()), std::move(epoch)); !put) {
    return fail(E2eError::invalid(put.error().text()));
  }

  const mls::Bytes& id = group->group_id();
  std::string text(id.begin(), id.end());
  if (!unicode::is_valid_utf8(text)) return fail(E2eError::invalid("group id"));
  return text;
}

// Prepares a commit that adds the members and leaves it pending in the stored group. After posting
// it the caller ends the matter with apply_pending_commit or discard_pending_commit; until then
// another add, a remove or encrypt_message fails.
Result<CommitToPost, E2eError> E2eEngine::add_to_group(std::string_view conversation,
                                                   const std::vector<mls::Bytes>& key_packages) {
  auto group = load_group(conversation);
  if (!group) return fail(group.error());
  std::vector<mls::Proposal> proposals;
  for (const mls::Bytes& bytes : key_packages) {
    auto read = read_key_package(bytes);
    // One key package that does not read fails the whole call, before the group has been touched.
    if (!read) return fail(read.error());
    proposals.push_back(mls::Proposal{mls::Add{std::move(read->key_package)}});
  }
  if (proposals.empty()) return fail(E2eError::internal("a commit needs at least one member to add"));
  if (group->has_pending_commit()) return fail(E2eError::internal("a commit is already pending"));
  // Adding needs no UpdatePath; receivers accept commits with and without one.
  auto made = group->commit(std::move(proposals), false);
  if (!made) return fail(E2eError::internal(made.error().reason));
  // The group is stored with its pending commit, which is where apply_pending_commit finds it in a
  // later call.
  if (auto stored = store_group(*group); !stored) return fail(E2eError::internal(stored.error().text()));
  return CommitToPost{std::move(made->commit), std::move(made->welcome)};
}

// Walks the tree and proposes the removal of each leaf whose member label is in labels. Two leaves
// with the same label both go, and labels that match nobody are ignored as long as one other
// matches.
Result<CommitToPost, E2eError> E2eEngine::remove_from_group(std::string_view conversation,
                                                        const std::vector<std::string>& labels) {
  auto group = load_group(conversation);
  if (!group) return fail(group.error());
  std::vector<mls::Proposal> proposals;
  bool own = false;
  const mls::RatchetTree& tree = group->tree();
  for (std::uint32_t i = 0; i < tree.leaf_count(); ++i) {
    const mls::LeafNode* leaf = tree.leaf(i);
    // Blank leaves are skipped but still counted, since a Remove names the position in the tree.
    if (leaf == nullptr) continue;
    auto member = member_of_credential(leaf->credential, leaf->signature_key);
    // A leaf whose credential does not read has no label to compare and so cannot be removed by
    // this method.
    if (!member) continue;
    if (std::find(labels.begin(), labels.end(), e2e::member_label(*member)) == labels.end()) continue;
    // Only noted here and refused after the loop: if one label is this member's own, nobody is
    // removed.
    own = own || i == group->own_leaf();
    proposals.push_back(mls::Proposal{mls::Remove{i}});
  }
  if (proposals.empty()) return fail(E2eError::invalid("nobody to remove"));
  if (own) return fail(E2eError::internal("a commit cannot remove its own committer"));
  if (group->has_pending_commit()) return fail(E2eError::internal("a commit is already pending"));
  // Asks for an UpdatePath, unlike add_to_group. MLS requires one in a commit that removes, as it
  // brings new secrets to those who stay and not to those who leave.
  auto made = group->commit(std::move(proposals), true);
  if (!made) return fail(E2eError::internal(made.error().reason));
  if (auto stored = store_group(*group); !stored) return fail(E2eError::internal(stored.error().text()));
  return CommitToPost{std::move(made->commit), std::move(made->welcome)};
}

// Moves the group on to the state its pending commit describes. With nothing pending it succeeds
// and writes nothing, so a repeated call does no harm.
Result<void, E2eError> E2eEngine::apply_pending_commit(std::string_view conversation) {
  auto group = load_group(conversation);
  if (!group) return fail(group.error());
  if (!group->has_pending_commit()) return {};
  if (auto applied = group->apply_pending_commit(); !applied) return fail(E2eError::internal(applied.error().reason));
  if (auto stored = store_group(*group); !stored) return fail(E2eError::internal(stored.error().text()));
  return {};
}

// Drops the pending commit so that the group can encrypt and commit again. Like applying, it
// succeeds when nothing is pending.
Result<void, E2eError> E2eEngine::discard_pending_commit(std::string_view conversation) {
  auto group = load_group(conversation);
  if (!group) return fail(group.error());
  if (!group->has_pending_commit()) return {};
  group->discard_pending_commit();
  if (auto stored = store_group(*group); !stored) return fail(E2eError::internal(stored.error().text()));
  return {};
}

// Erases the group and its joined epoch, after which a group with this id can be created or joined
// again. A decoded form left in the cache is out of reach, because load_group asks storage first.
Result<void, E2eError> E2eEngine::forget_group(std::string_view conversation) {
  const crypto::ByteBuffer key = storage_key(group_prefix, crypto::as_bytes(conversation));
  auto stored = storage_get(*storage_, key);
  if (!stored || !*stored) return {};
  if (auto erased = storage_erase(*storage_, key); !erased) return fail(E2eError::internal(erased.error().text()));
  if (auto erased = storage_erase(*storage_, storage_key(joined_prefix, crypto::as_bytes(conversation))); !erased) {
    return fail(E2eError::internal(erased.error().text()));
  }
  return {};
}

// Looks only at whether an entry exists, without decoding it. An inactive group therefore gives
// true here while load_group says not_member.
Result<bool, E2eError> E2eEngine::holds_group(std::string_view conversation) {
  auto stored = storage_get(*storage_, storage_key(group_prefix, crypto::as_bytes(conversation)));
  if (!stored) return fail(stored.error());
  return stored->has_value();
}

Result<std::uint64_t, E2eError> E2eEngine::joined_epoch(std::string_view conversation) {
  auto stored = storage_get(*storage_, storage_key(joined_prefix, crypto::as_bytes(conversation)));
  if (!stored) return fail(stored.error());
  // Zero stands for no recorded epoch, as for a group created on this device, and also for a value
  // that is not eight bytes long.
  if (!*stored || (*stored)->size() != 8) return std::uint64_t{0};
  std::uint64_t epoch = 0;
  // Each byte moves the earlier ones up by eight bits: after 1 and then 2 the result is 1 * 256 +
  // 2 = 258.
  for (const std::uint8_t byte : **stored) epoch = (epoch << 8) | byte;
  return epoch;
}

// ---- messages ----

namespace {

// What can be read from a message without processing it. group_id points into the message, so a
// Framing must not outlive it.
struct Framing {
  const mls::Bytes* group_id;
  std::uint64_t epoch;
  bool commit;
};

// Public and private messages carry the same facts in different places. Other bodies, a Welcome
// for one, belong to no running group and give nothing.
std::optional<Framing> framing_of(const mls::MlsMessage& message) {
  if (const auto* pub = std::get_if<mls::PublicMessage>(&message.body)) {
    return Framing{&pub->content.group_id, pub->content.epoch,
                   pub->content.content_type() == mls::ContentType::commit};
  }
  if (const auto* priv = std::get_if<mls::PrivateMessage>(&message.body)) {
    return Framing{&priv->group_id, priv->epoch, priv->content_type == mls::ContentType::commit};
  }
  return std::nullopt;
}

// The leaf index means something only in the tree it is looked up in, so the caller picks the tree
// whose epoch it wants.
Result<MemberId, E2eError> member_at(const mls::RatchetTree& tree, std::uint32_t leaf_index) {
  const mls::LeafNode* leaf = tree.leaf(leaf_index);
  if (leaf == nullptr) return fail(E2eError::invalid("application message from a non-member"));
  return member_of_credential(leaf->credential, leaf->signature_key);
}

}  // namespace

// Runs one message against group, which is replaced only by an application message or a commit
// that succeeds. After an error or an ignored message it is as before, and process_message counts
// on that when it decides whether to store.
Result<ProcessedMessage, E2eError> E2eEngine::process_on(mls::Group& group, const mls::MlsMessage& message,
                                                     mls::SignatureCheck* deferred) {
  const auto framing = framing_of(message);
  if (!framing) return fail(E2eError::invalid("not a group message"));
  if (*framing->group_id != group.group_id()) return fail(E2eError::invalid("message for another group"));
  const std::uint64_t epoch = group.epoch();
  // With the member at epoch 7, a commit framed at 5 is ignored without being processed, while an
  // application message from 5 goes on to the group.
  if (framing->epoch < epoch && framing->commit) return ProcessedMessage(ProcessedIgnored{});

  // Processed on a copy: a commit whose added members do not read is not merged.
  mls::Group next = group;
  auto received = deferred != nullptr ? next.process(message, *deferred) : next.process(message);
  if (!received) {
    // The epoch is consulted only once processing has failed: a message from epoch 9 for a member
    // at 7 becomes stale_epoch, which tells the caller that commits are missing and not that the
    // message is bad.
    if (framing->epoch > epoch) {
      return fail(E2eError::stale_epoch("message at epoch " + std::to_string(framing->epoch) +
                                        ", member at " + std::to_string(epoch)));
    }
    return fail(E2eError::invalid(received.error().reason));
  }
  if (auto* app = std::get_if<mls::ReceivedApplication>(&*received)) {
    // An application message of a past epoch was sent by a leaf of that epoch's tree; the
    // current tree is what this member knows of who holds it now.
    auto sender = member_at(next.tree(), app->sender);
    if (!sender) return fail(sender.error());
    // Decrypting uses up message keys, so the advanced copy has to be kept even though the epoch
    // stays the same.
    group = std::move(next);
    return ProcessedMessage(ProcessedApplication{std::move(app->data), std::move(*sender)});
  }
  // The copy is dropped here, so a received proposal leaves no trace in the group.
  if (std::holds_alternative<mls::ReceivedProposal>(*received)) return ProcessedMessage(ProcessedIgnored{});

  const auto& commit = std::get<mls::ReceivedCommit>(*received);
  ProcessedCommit out;
  out.removed = commit.removed_self;
  // A member who was removed has no use for the list of those added, so it stays empty; the group
  // is still replaced below.
  if (!commit.removed_self) {
    for (std::uint32_t leaf : commit.added) {
      // Looked up in the tree after the commit, since the added leaves are not in the old one.
      auto member = member_at(next.tree(), leaf);
      if (!member) return fail(member.error());
      out.added.push_back(std::move(*member));
    }
  }
  // The epoch the commit leads to. It is read before next is moved from.
  out.epoch = next.epoch();
  group = std::move(next);
  return ProcessedMessage(std::move(out));
}

// Loads, processes and stores in one step. The group is loaded before the data is decoded, so a
// non-member gets not_member even for unreadable bytes.
Result<ProcessedMessage, E2eError> E2eEngine::process_message(std::string_view conversation,
                                                          mls::BytesView data) {
  auto group = load_group(conversation);
  if (!group) return fail(group.error());
  auto message = decode_message(data);
  if (!message) return fail(message.error());
  auto processed = process_on(*group, *message, nullptr);
  if (!processed) return fail(processed.error());
  // An ignored message left the group as it was, so there is nothing to write.
  if (!std::holds_alternative<ProcessedIgnored>(*processed)) {
    if (auto stored = store_group(*group); !stored) return fail(E2eError::internal(stored.error().text()));
  }
  return processed;
}

// Encrypts for the group's current epoch, stores the advanced group and records the ciphertext's
// digest before the bytes are returned.
Result<mls::Bytes, E2eError> E2eEngine::encrypt_message(std::string_view conversation,
                                                     mls::BytesView plaintext) {
  auto group = load_group(conversation);
  if (!group) return fail(group.error());
  // Refused until the pending commit has been applied or discarded, so no message goes out while
  // the next epoch is undecided.
  if (group->has_pending_commit()) return fail(E2eError::internal("a commit is pending"));
  auto bytes = group->encrypt_application(plaintext);
  if (!bytes) return fail(E2eError::internal(bytes.error().reason));
  // Encrypting moved the sending keys on. Were the old state kept, the next message would be
  // encrypted with keys already used.
  if (auto stored = store_group(*group); !stored) return fail(E2eError::internal(stored.error().text()));
  // So that the server cannot serve this device's own ciphertext back as a new message.
  const crypto::Sha256Digest digest = crypto::sha256(crypto::ByteView(bytes->data(), bytes->size()));
  if (auto recorded = record_ciphertext(conversation, std::vector<std::uint8_t>(digest.begin(), digest.end()), std::nullopt);
      !recorded) {
    // The ciphertext is withheld when its digest could not be recorded; the group has already
    // moved on, so a new attempt uses fresh keys.
    return fail(recorded.error());
  }
  return std::move(*bytes);
}

}  // namespace nimbrel::e2e
