// Key packages, groups and messages between engines of our own: what is made, what is
// refused, and the group's life from creation to removal and re-adding.
#include <gtest/gtest.h>

#include <chrono>

#include "libs/e2e/member_credential.h"
#include "libs/e2e/tests/e2e_fixtures.h"
#include "platform/sqlite/statement.h"

namespace nimbrel::e2e {
namespace {

using testing::Device;

// Runs up to three engines against each other, each on its own database, handing key packages,
// commits, Welcomes and messages over directly as bytes. A change of membership has two steps:
// add_to_group or remove_from_group stages a commit, and apply_pending_commit moves the sender to
// the next epoch, while the others get there by process_message or join_from_welcome. Most tests
// start from create_and_add, which leaves its members at epoch 1, and use send to prove that two
// engines share the same keys.
constexpr std::string_view conv = "01JCONVERSATION0000000000A";

mls::Bytes bytes_of(std::string_view text) { return mls::Bytes(text.begin(), text.end()); }
std::string text_of(const mls::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Writes the rows directly, without going through the engine's own way of learning identities.
// Without a conversation only the identity is recorded, so the user is known but not listed among
// that conversation's people.
void record_identity(E2eEngine& engine, std::string_view user, std::string_view identity_pub,
                     std::optional<std::string_view> conversation = std::nullopt) {
  auto stmt = engine.conn().prepare("INSERT INTO e2e_identities (account, user, identity_pub, since) VALUES (?1, ?2, ?3, 'x')");
  ASSERT_TRUE(stmt->bind_all(engine.account(), user, identity_pub).has_value());
  ASSERT_TRUE(stmt->execute().has_value());
  if (conversation) {
    auto people = engine.conn().prepare("INSERT INTO e2e_people (account, conversation, user) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(people->bind_all(engine.account(), *conversation, user).has_value());
    ASSERT_TRUE(people->execute().has_value());
  }
}

// a and c are two devices of one user with a common identity key, and b belongs to another user.
// The order of the members matters: alice_desktop is derived from alice_laptop, and the engines
// need both dir and the devices, so they are built last and destroyed first.
class E2eGroups : public ::testing::Test {
 protected:
  nimbrel::testing::TempDir dir;
  Device alice_laptop{"laptop"}, bob_phone{"phone"};
  Device alice_desktop = alice_laptop.sibling("desktop");
  E2eEngine a = testing::open_engine(dir / "a.db", alice_laptop);
  E2eEngine b = testing::open_engine(dir / "b.db", bob_phone);
  E2eEngine c = testing::open_engine(dir / "c.db", alice_desktop);

  mls::Bytes key_package(E2eEngine& engine) {
    // One call makes a whole batch, of which only the first package is used. Calling again gives a
    // new package, so a test can offer the same engine several times.
    auto made = engine.new_key_packages();
    EXPECT_TRUE(made.has_value()) << made.error();
    return made->front();
  }

  // a creates the conversation's group and adds the given engines.
  void create_and_add(std::vector<E2eEngine*> joiners) {
    ASSERT_TRUE(a.create_group(conv).has_value());
    std::vector<mls::Bytes> packages;
    for (E2eEngine* e : joiners) packages.push_back(key_package(*e));
    // One commit adds all joiners, so they share a single Welcome and the group goes from epoch 0
    // to 1 however many there are.
    auto commit = a.add_to_group(conv, packages);
    ASSERT_TRUE(commit.has_value()) << commit.error();
    ASSERT_TRUE(commit->welcome.has_value());
    ASSERT_TRUE(a.apply_pending_commit(conv).has_value());
    for (E2eEngine* e : joiners) {
      auto joined = e->join_from_welcome(*commit->welcome);
      ASSERT_TRUE(joined.has_value()) << joined.error();
      EXPECT_EQ(*joined, conv);
    }
  }

  // `from` encrypts `text`, `to` decrypts it.
  void send(E2eEngine& from, E2eEngine& to, std::string_view text) {
    auto sealed = from.encrypt_message(conv, bytes_of(text));
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    auto opened = to.process_message(conv, *sealed);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    const auto* app = std::get_if<ProcessedApplication>(&*opened);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(text_of(app->plaintext), text);
    // The sender is taken from the opened message, so this also checks that it is tied to the
    // right member.
    EXPECT_EQ(app->sender, from.member());
  }
};

TEST_F(E2eGroups, KeyPackageBatch) {
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  auto made = a.new_key_packages();
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_EQ(made->size(), 20u);
  // Sets drop duplicates, so a size of 20 at the end means that no two packages share a key.
  std::set<mls::Bytes> init_keys, encryption_keys;
  for (const mls::Bytes& bytes : *made) {
    auto read = read_key_package(bytes);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->member, a.member());
    init_keys.insert(read->key_package.init_key);
    encryption_keys.insert(read->key_package.leaf_node.encryption_key);
    const auto& lifetime = read->key_package.leaf_node.lifetime;
    // The start is set back by at most an hour to allow for clocks that run behind: a package made
    // at second 10000 may start at 6400, as 6400 + 3600 reaches 10000. The whole span is that hour
    // plus 84 days, 7261200 seconds.
    EXPECT_GE(lifetime.not_before + 3600, static_cast<std::uint64_t>(before));
    EXPECT_EQ(lifetime.not_after - lifetime.not_before, 3600u + 7'257'600u);
  }
  EXPECT_EQ(init_keys.size(), 20u);
  EXPECT_EQ(encryption_keys.size(), 20u);
}

TEST_F(E2eGroups, KeyPackageRefusals) {
  const mls::Bytes good = key_package(a);
  mls::Bytes trailing = good;
  trailing.push_back(0);
  EXPECT_EQ(read_key_package(trailing).error(), E2eError::invalid("TrailingData"));

  // Well formed and signed, but of suite 0x0003.
  auto kp = *mls::decode<mls::KeyPackage>(good);
  kp.cipher_suite = 3;
  // The signature covers the suite, so the package is signed again; otherwise a bad signature
  // could be the reason for the refusal.
  kp.sign(crypto::Ed25519KeyPair::from_seed(alice_laptop.seed));
  EXPECT_EQ(read_key_package(mls::encode(kp)).error(), E2eError::invalid("key package ciphersuite"));

  // A certificate for another device key than the leaf's.
  auto other = *mls::decode<mls::KeyPackage>(good);
  const std::string json = bob_phone.member.to_json();
  other.leaf_node.credential.identity = bytes_of(json);
  // The leaf is signed first because the package signature covers the finished leaf. Both
  // signatures are then valid, and only the mismatch between bob's certificate and alice's key
  // remains.
  other.leaf_node.sign(crypto::Ed25519KeyPair::from_seed(alice_laptop.seed), {}, 0);
  other.sign(crypto::Ed25519KeyPair::from_seed(alice_laptop.seed));
  EXPECT_EQ(read_key_package(mls::encode(other)).error(),
            E2eError::invalid("the credential's device key is not the member's signature key"));
  // The label fits the certificate and the last argument is true, yet the offer is refused,
  // because the package itself does not pass.
  EXPECT_FALSE(b.accepts_key_package(conv, mls::encode(other), member_label(bob_phone.member), std::nullopt, true));
  EXPECT_EQ(read_key_package(mls::Bytes{1, 2}).error().kind(), E2eError::Kind::invalid);
}

TEST_F(E2eGroups, AcceptingOffers) {
  const mls::Bytes offer = key_package(c);  // alice's desktop
  const std::string label = member_label(alice_desktop.member);
  const std::string identity = alice_desktop.member.cert()->identity_pub;

  EXPECT_FALSE(b.accepts_key_package(conv, offer, label, std::string("alice@s1"), false));  // nothing recorded
  EXPECT_FALSE(b.accepts_key_package(conv, offer, label, std::nullopt, false));              // nobody in e2e_people
  record_identity(b, "alice@s1", identity, conv);
  EXPECT_TRUE(b.accepts_key_package(conv, offer, label, std::string("alice@s1"), false));
  // Without a named user, the people recorded for the conversation are searched, which is why the
  // same offer fails for another conversation below.
  EXPECT_TRUE(b.accepts_key_package(conv, offer, label, std::nullopt, false));
  EXPECT_FALSE(b.accepts_key_package("01JOTHERCONVERSATION000000", offer, label, std::nullopt, false));
  // The user is right, but the offer comes from the desktop and the label names the laptop.
  EXPECT_FALSE(b.accepts_key_package(conv, offer, member_label(alice_laptop.member), std::string("alice@s1"), false));
  EXPECT_FALSE(b.accepts_key_package(conv, offer, "server", std::string("alice@s1"), true));

  // The identity is compared as text: the same key text with '=' added does not match, even though
  // decoding ignores trailing padding.
  record_identity(b, "padded@s1", identity + "=");
  EXPECT_FALSE(b.accepts_key_package(conv, offer, label, std::string("padded@s1"), false));

  auto server = E2eEngine::open(dir / "s.db", testing::state_key(), "acct", testing::random_seed(), MemberId::server("s1"));
  ASSERT_TRUE(server.has_value());
  const mls::Bytes server_offer = key_package(*server);
  EXPECT_FALSE(b.accepts_key_package(conv, server_offer, "server", std::nullopt, false));
  // For a server member the last argument decides, and no recorded identity is needed. The label
  // still has to be the server's.
  EXPECT_TRUE(b.accepts_key_package(conv, server_offer, "server", std::nullopt, true));
  EXPECT_FALSE(b.accepts_key_package(conv, server_offer, label, std::nullopt, true));
}

TEST_F(E2eGroups, CreatedGroupPublishesItsInfoAndTree) {
  EXPECT_EQ(a.load_group(conv).error(), E2eError::not_member(std::string(conv)));
  EXPECT_EQ(a.load_group(conv).error().message(), "not a member of " + std::string(conv));
  auto created = a.create_group(conv);
  ASSERT_TRUE(created.has_value()) << created.error();
  auto info = *mls::decode<mls::MlsMessage>(created->group_info);
  ASSERT_EQ(info.wire_format(), mls::WireFormat::group_info);
  const auto& gi = std::get<mls::GroupInfo>(info.body);
  // external_pub is the only extension, so the tree is not inside the group info and has to be
  // published beside it.
  ASSERT_EQ(gi.extensions.size(), 1u);
  EXPECT_EQ(gi.extensions[0].type, mls::extension_type::external_pub);
  EXPECT_EQ(text_of(gi.group_context.group_id), conv);
  auto nodes = mls::decode_all(created->ratchet_tree, mls::read_ratchet_tree);
  ASSERT_TRUE(nodes.has_value());
  auto tree = mls::RatchetTree::from_nodes(*nodes);
  ASSERT_EQ(tree->leaf_count(), 1u);
  const auto& lifetime = tree->leaf(0)->lifetime;
  EXPECT_EQ(lifetime.not_after - lifetime.not_before, 3600u + 7'257'600u);

  auto again = a.create_group(conv);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), E2eError::Kind::internal);
  // The refused second creation leaves the first group in place, still at epoch 0.
  EXPECT_EQ(a.load_group(conv)->epoch(), 0u);
  EXPECT_TRUE(a.forget_group("01JNOGROUP0000000000000000").has_value());
}

TEST_F(E2eGroups, MembersJoinAndTalkAcrossARestart) {
  create_and_add({&b, &c});
  EXPECT_EQ(b.load_group(conv)->epoch(), 1u);
  send(a, b, "hello");
  send(b, c, "hi both");
  send(c, a, "from the desktop");

  // b_again is restored from the saved row, so b's current group state has to be written before
  // the second engine opens.
  ASSERT_TRUE(b.save_state().has_value());
  auto b_again = testing::open_engine(dir / "b.db", bob_phone);
  send(a, b_again, "after the restart");
}

// The creator's group and a joined one alike keep no resumption PSK of a past epoch; the
// current epoch's works, so the refusal is not of PSKs as such.
TEST_F(E2eGroups, GroupsKeepNoResumptionPsk) {
  create_and_add({&b});
  for (E2eEngine* engine : {&a, &b}) {
    auto group = engine->load_group(conv);
    ASSERT_TRUE(group.has_value()) << group.error();
    ASSERT_EQ(group->epoch(), 1u);
    // Epoch 0 is past for a, and b joined only at epoch 1. The commit can be built only when the
    // group still holds the PSK it names.
    for (std::uint64_t epoch : {0u, 1u}) {
      mls::PreSharedKeyId id;
      id.type = mls::PskType::resumption;
      id.psk_group_id = bytes_of(conv);
      id.psk_epoch = epoch;
      id.psk_nonce = mls::Bytes(32, 1);
      auto made = group->commit({mls::Proposal{mls::PreSharedKey{id}}}, false);
      EXPECT_EQ(made.has_value(), epoch == 1) << "epoch " << epoch;
      if (made) group->discard_pending_commit();
    }
  }
}

TEST_F(E2eGroups, PendingCommitsAreAppliedOrDiscarded) {
  create_and_add({&b});
  EXPECT_TRUE(a.apply_pending_commit(conv).has_value());  // nothing pending: no change
  EXPECT_TRUE(a.discard_pending_commit(conv).has_value());

  auto commit = a.add_to_group(conv, {key_package(c)});
  ASSERT_TRUE(commit.has_value());
  // A second change is refused while one is pending, and the first stays staged.
  auto second = a.add_to_group(conv, {key_package(c)});
  EXPECT_EQ(second.error().kind(), E2eError::Kind::internal);
  EXPECT_TRUE(a.load_group(conv)->has_pending_commit());
  ASSERT_TRUE(a.discard_pending_commit(conv).has_value());
  EXPECT_EQ(a.load_group(conv)->epoch(), 1u);
  EXPECT_FALSE(a.load_group(conv)->has_pending_commit());

  // A bad second key package stages nothing.
  auto bad = a.add_to_group(conv, {key_package(c), mls::Bytes{0}});
  EXPECT_EQ(bad.error().kind(), E2eError::Kind::invalid);
  EXPECT_FALSE(a.load_group(conv)->has_pending_commit());

  // The discarded commit's epoch moves on with the next one; b follows it, and a's own
  // commit coming back later is ignored.
  commit = a.add_to_group(conv, {key_package(c)});
  ASSERT_TRUE(a.apply_pending_commit(conv).has_value());
  auto at_b = b.process_message(conv, commit->commit);
  ASSERT_TRUE(at_b.has_value()) << at_b.error();
  const auto& merged = std::get<ProcessedCommit>(*at_b);
  EXPECT_EQ(merged.epoch, 2u);
  EXPECT_EQ(merged.added, std::vector<MemberId>{alice_desktop.member});
  EXPECT_FALSE(merged.removed);
  // a is already at epoch 2 and sees its own commit from epoch 1 again. That counts as ignored,
  // not as an error, so an echo from the delivery path does no harm.
  EXPECT_TRUE(std::holds_alternative<ProcessedIgnored>(*a.process_message(conv, commit->commit)));
}

TEST_F(E2eGroups, RemovedMemberRejoinsOnlyAfterForgetting) {
  create_and_add({&b, &c});
  // Labels that match no member are passed over; the error arises because none is left.
  EXPECT_EQ(a.remove_from_group(conv, {"device:nobody", "server"}).error(), E2eError::invalid("nobody to remove"));
  auto own = a.remove_from_group(conv, {member_label(alice_laptop.member)});
  EXPECT_EQ(own.error().kind(), E2eError::Kind::internal);
  EXPECT_FALSE(a.load_group(conv)->has_pending_commit());

  const std::string b_label = member_label(bob_phone.member);
  // The same label twice still removes one member, and with nobody added there is no Welcome.
  auto removal = a.remove_from_group(conv, {b_label, b_label});
  ASSERT_TRUE(removal.has_value()) << removal.error();
  EXPECT_FALSE(removal->welcome.has_value());
  ASSERT_TRUE(a.apply_pending_commit(conv).has_value());
  auto at_c = c.process_message(conv, removal->commit);
  ASSERT_TRUE(at_c.has_value()) << at_c.error();
  EXPECT_FALSE(std::get<ProcessedCommit>(*at_c).removed);
  auto at_b = b.process_message(conv, removal->commit);
  ASSERT_TRUE(at_b.has_value()) << at_b.error();
  // The flag is about the receiver: the same commit gives false at c, which stays, and true at b.
  EXPECT_TRUE(std::get<ProcessedCommit>(*at_b).removed);
  EXPECT_EQ(b.load_group(conv).error(), E2eError::not_member(std::string(conv)));
  EXPECT_EQ(b.encrypt_message(conv, bytes_of("x")).error(), E2eError::not_member(std::string(conv)));
  send(a, c, "without bob");

  auto readd = a.add_to_group(conv, {key_package(b)});
  ASSERT_TRUE(readd.has_value());
  ASSERT_TRUE(a.apply_pending_commit(conv).has_value());
  // c has to follow the commit to epoch 3 as well, or its message to b at the end would be from an
  // older epoch.
  ASSERT_TRUE(c.process_message(conv, readd->commit).has_value());
  // The removed group is no longer usable but still stored, and it blocks the join until
  // forget_group clears it. The refusal must not use up the key package, since the same Welcome is
  // accepted afterwards.
  auto refused = b.join_from_welcome(*readd->welcome);
  EXPECT_EQ(refused.error().kind(), E2eError::Kind::invalid);
  ASSERT_TRUE(b.forget_group(conv).has_value());
  auto joined = b.join_from_welcome(*readd->welcome);
  ASSERT_TRUE(joined.has_value()) << joined.error();
  send(c, b, "welcome back");
}

TEST_F(E2eGroups, MessageRefusals) {
  create_and_add({&b});
  const mls::Bytes package = key_package(c);
  EXPECT_EQ(b.join_from_welcome(package).error().kind(), E2eError::Kind::invalid);  // bare, not an MLSMessage
  auto commit = a.add_to_group(conv, {package});
  ASSERT_TRUE(a.apply_pending_commit(conv).has_value());
  EXPECT_EQ(b.join_from_welcome(commit->commit).error(), E2eError::invalid("not a Welcome"));
  EXPECT_EQ(b.join_from_welcome(*commit->welcome).error().kind(), E2eError::Kind::invalid);  // for c, not b
  EXPECT_EQ(b.process_message(conv, *commit->welcome).error(), E2eError::invalid("not a group message"));
  EXPECT_EQ(b.process_message(conv, mls::Bytes{1}).error().kind(), E2eError::Kind::invalid);

  // a is at epoch 2, b still at 1.
  auto ahead = a.encrypt_message(conv, bytes_of("too new"));
  // stale_epoch covers a receiver that is behind, too: b has not processed the commit that took a
  // to epoch 2.
  EXPECT_EQ(b.process_message(conv, *ahead).error(), E2eError::stale_epoch("message at epoch 2, member at 1"));

  ASSERT_TRUE(c.join_from_welcome(*commit->welcome).has_value());
  ASSERT_TRUE(c.create_group("01JOTHERCONVERSATION000000").has_value());
  auto elsewhere = c.encrypt_message("01JOTHERCONVERSATION000000", bytes_of("x"));
  EXPECT_EQ(a.process_message(conv, *elsewhere).error(), E2eError::invalid("message for another group"));
  // c does belong to the group this message came from, but the conversation asked for is looked up
  // first, so the error is about membership and not about a message for another group.
  EXPECT_EQ(c.process_message("01JNOGROUP0000000000000000", *elsewhere).error(),
            E2eError::not_member("01JNOGROUP0000000000000000"));
}

}  // namespace
}  // namespace nimbrel::e2e
