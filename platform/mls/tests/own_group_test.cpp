// Our own members in one group: create, add with a Welcome, messages both ways, removal,
// pending commits, old epochs and the state encoding.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/mls/group.h"
#include "platform/mls/tests/members.h"
#include "platform/mls/tests/vectors.h"

namespace nimbrel::mls {
namespace {

using testing::Member;
using testing::message;

// Members made here act on Group objects and exchange encoded messages, with no recorded vectors.
// A commit takes effect for its maker in two steps: commit leaves it pending, then
// apply_pending_commit moves to the new epoch or discard_pending_commit drops it. Other members
// reach that epoch through process, and new ones through join with the Welcome. round_trip
// replaces a group by its decoded encoding in the middle of a scenario, so state that is not
// written out shows up as a later failure. The last tests cover key package checks, the exported
// GroupInfo and truncated state.
Group round_trip(const Group& g) {
  Writer w;
  g.write(w);
  auto copy = decode_all(w.data(), Group::read);
  EXPECT_TRUE(copy.has_value()) << copy.error().reason;
  return std::move(*copy);
}

// std::get throws if the received message was of another kind, which fails the test.
Bytes app_data(const Received& r) { return std::get<ReceivedApplication>(r).data; }

TEST(MlsOwnGroup, CreateAddMessageRemove) {
  // In this test Alice ends up at leaf 0, Bob at leaf 1 and Carol at leaf 2. The numbers below are
  // these leaves.
  Member alice("alice"), bob("bob"), carol("carol");
  auto a = Group::create(Bytes{'g', '1'}, alice.leaf, view(alice.signature_private));
  ASSERT_TRUE(a.has_value());
  const KeyPackageBundle bob_kp = bob.key_package(), carol_kp = carol.key_package();
  // The second argument is the time to check against. A Member's lifetime runs from 0 to the
  // largest 64-bit value, so 1000 lies inside it.
  ASSERT_TRUE(validate_key_package(bob_kp.key_package, 1000).has_value());

  // An add-only commit carries no path; it stays pending until applied.
  auto add = a->commit({Proposal{Add{bob_kp.key_package}}, Proposal{Add{carol_kp.key_package}}},
                       false);
  ASSERT_TRUE(add.has_value()) << add.error().reason;
  ASSERT_TRUE(add->welcome.has_value());
  EXPECT_FALSE(std::get<Commit>(std::get<PublicMessage>(message(add->commit).body)
                                    .content.content).path.has_value());
  EXPECT_EQ(a->epoch(), 0u);
  EXPECT_TRUE(a->has_pending_commit());
  // The maker of a commit moves on by applying its own pending copy, while the others process the
  // message.
  ASSERT_TRUE(a->apply_pending_commit().has_value());
  EXPECT_EQ(a->epoch(), 1u);

  const Welcome welcome = std::get<Welcome>(message(*add->welcome).body);
  // One Welcome serves both joiners, each opening it with its own key package. No tree is passed,
  // so it has to come with the Welcome.
  auto b = Group::join(welcome, bob_kp, std::nullopt);
  auto c = Group::join(welcome, carol_kp, std::nullopt);
  ASSERT_TRUE(b.has_value()) << b.error().reason;
  ASSERT_TRUE(c.has_value()) << c.error().reason;
  EXPECT_EQ(b->epoch_authenticator(), a->epoch_authenticator());
  // Added members take free leaves from the left in the order of the proposals, so Carol, added
  // second, sits at leaf 2.
  EXPECT_EQ(c->own_leaf(), 2u);

  // Messages each way, one of them read after a restore from the encoded state.
  auto from_a = a->encrypt_application(Bytes{1, 2, 3});
  ASSERT_TRUE(from_a.has_value());
  // From here on b_restored acts as Bob, and the group it was copied from stays behind in epoch 1.
  Group b_restored = round_trip(*b);
  auto got = b_restored.process(message(*from_a));
  ASSERT_TRUE(got.has_value()) << got.error().reason;
  EXPECT_EQ(app_data(*got), (Bytes{1, 2, 3}));
  EXPECT_EQ(std::get<ReceivedApplication>(*got).sender, 0u);
  EXPECT_FALSE(b_restored.process(message(*from_a)).has_value());  // replay
  auto from_c = c->encrypt_application(Bytes{9});
  ASSERT_TRUE(from_c.has_value());
  EXPECT_EQ(app_data(*a->process(message(*from_c))), Bytes{9});

  // Bob removes Carol: the commit has a path; Alice follows, Carol learns she is out.
  auto remove = b_restored.commit({Proposal{Remove{2}}}, false);
  ASSERT_TRUE(remove.has_value()) << remove.error().reason;
  EXPECT_FALSE(remove->welcome.has_value());
  const MlsMessage remove_msg = message(remove->commit);
  // The path brings fresh secrets that are not encrypted to the removed leaf, which is what shuts
  // Carol out of the next epoch.
  EXPECT_TRUE(std::get<Commit>(std::get<PublicMessage>(remove_msg.body).content.content)
                  .path.has_value());
  // A late message of Carol's old epoch still reads after the commit.
  auto late = c->encrypt_application(Bytes{7});
  ASSERT_TRUE(b_restored.apply_pending_commit().has_value());
  auto processed = a->process(remove_msg);
  ASSERT_TRUE(processed.has_value()) << processed.error().reason;
  EXPECT_EQ(std::get<ReceivedCommit>(*processed).removed, std::vector<std::uint32_t>{2});
  EXPECT_EQ(a->epoch_authenticator(), b_restored.epoch_authenticator());
  // Alice is in epoch 2 by now and needs the secrets she kept from epoch 1 to read this.
  EXPECT_EQ(app_data(*a->process(message(*late))), Bytes{7});
  // For the removed member the commit is not an error: process succeeds, reports removed_self and
  // leaves the group inactive, after which encryption is refused.
  auto out = c->process(remove_msg);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(std::get<ReceivedCommit>(*out).removed_self);
  EXPECT_FALSE(c->active());
  EXPECT_FALSE(c->encrypt_application(Bytes{1}).has_value());

  // After the removal, Carol cannot read the group any more.
  auto after = a->encrypt_application(Bytes{5});
  EXPECT_EQ(app_data(*b_restored.process(message(*after))), Bytes{5});
  EXPECT_FALSE(c->process(message(*after)).has_value());
}

// An application message's signature left for later is the sender's, over what it signed,
// and a forged one is left to fail there; a handshake message is checked at once whatever
// the caller asked.
TEST(MlsOwnGroup, DeferredSignaturesAreApplicationMessagesOnly) {
  Member alice("alice"), bob("bob"), mallory("mallory");
  auto a = Group::create(Bytes{'g', '2'}, alice.leaf, view(alice.signature_private));
  ASSERT_TRUE(a.has_value());
  const KeyPackageBundle bob_kp = bob.key_package();
  auto add = a->commit({Proposal{Add{bob_kp.key_package}}}, false);
  ASSERT_TRUE(add.has_value() && a->apply_pending_commit().has_value());
  auto b = Group::join(std::get<Welcome>(message(*add->welcome).body), bob_kp, std::nullopt);
  ASSERT_TRUE(b.has_value()) << b.error().reason;

  auto sent = a->encrypt_application(Bytes{7});
  ASSERT_TRUE(sent.has_value());
  // Passing a SignatureCheck makes process hand back what is needed to verify an application
  // message instead of verifying it.
  SignatureCheck check;
  auto got = b->process(message(*sent), check);
  ASSERT_TRUE(got.has_value()) << got.error().reason;
  EXPECT_EQ(app_data(*got), Bytes{7});
  // The key handed back is the one Bob's tree holds for the sender, not something taken from the
  // message.
  EXPECT_EQ(check.public_key, *signature_public_key(view(alice.signature_private)));
  // Checks are verified as a batch with one result for each, here a batch of one.
  EXPECT_EQ(verify_signatures(std::span(&check, 1)), std::vector<bool>{true});

  // Alice's state signing with mallory's key: it decrypts as hers, and its check fails.
  Writer w;
  // Written after the first message went out, so the forger continues with Alice's next message
  // key, which Bob has not used yet.
  a->write(w);
  Bytes forged_state = w.data();
  const Bytes seed(alice.signature_private.begin(), alice.signature_private.end());
  // Finds the signature key inside the encoded state by its bytes, so the test need not know the
  // layout.
  const auto at = std::search(forged_state.begin(), forged_state.end(), seed.begin(), seed.end());
  ASSERT_NE(at, forged_state.end());
  // Overwrites in place, so both keys must have the same length for the rest of the state to stay
  // readable.
  std::copy(mallory.signature_private.begin(), mallory.signature_private.end(), at);
  auto forger = decode_all(forged_state, Group::read);
  ASSERT_TRUE(forger.has_value()) << forger.error().reason;
  auto forged = forger->encrypt_application(Bytes{8});
  ASSERT_TRUE(forged.has_value());
  // A copy of Bob takes the checking call, so that *b meets the forged message for the first time
  // in the call after it.
  Group checked_now = *b;
  EXPECT_EQ(checked_now.process(message(*forged)).error().reason, "invalid message signature");
  // This call succeeds although the signature is bad. The data must not be relied on until
  // verify_signatures has answered.
  got = b->process(message(*forged), check);
  ASSERT_TRUE(got.has_value()) << got.error().reason;
  EXPECT_EQ(verify_signatures(std::span(&check, 1)), std::vector<bool>{false});

  // A commit signed by mallory's key is refused at once, deferral asked or not.
  auto forged_commit = forger->commit({Proposal{Remove{1}}}, false);
  ASSERT_TRUE(forged_commit.has_value());
  // Cleared because it still holds the key from the message before. Otherwise the last line could
  // not show that process left it untouched.
  check = {};
  EXPECT_EQ(b->process(message(forged_commit->commit), check).error().reason, "invalid message signature");
  EXPECT_TRUE(check.public_key.empty());
}

TEST(MlsOwnGroup, DiscardedCommitLeavesTheEpoch) {
  Member alice("alice"), bob("bob");
  auto a = Group::create(Bytes{'g'}, alice.leaf, view(alice.signature_private));
  const KeyPackageBundle bob_kp = bob.key_package();
  auto add = a->commit({Proposal{Add{bob_kp.key_package}}}, false);
  ASSERT_TRUE(add.has_value());
  // The pending commit survives the state encoding.
  Group restored = round_trip(*a);
  EXPECT_TRUE(restored.has_pending_commit());
  restored.discard_pending_commit();
  EXPECT_FALSE(restored.has_pending_commit());
  EXPECT_EQ(restored.epoch(), 0u);
  // With nothing pending there is nothing to apply, and the call reports an error instead of
  // moving the epoch.
  EXPECT_FALSE(restored.apply_pending_commit().has_value());
  // A second try makes a fresh commit that works.
  auto again = restored.commit({Proposal{Add{bob_kp.key_package}}}, true);
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(restored.apply_pending_commit().has_value());
  auto b = Group::join(std::get<Welcome>(message(*again->welcome).body), bob_kp, std::nullopt);
  ASSERT_TRUE(b.has_value()) << b.error().reason;
  EXPECT_EQ(b->epoch_authenticator(), restored.epoch_authenticator());
}

// Past epochs' resumption PSKs are kept only as far as the setting says, also across the
// state encoding; the current epoch's own is always at hand.
TEST(MlsOwnGroup, ResumptionPsksKept) {
  struct Case {
    std::uint32_t kept;
    std::vector<std::pair<std::uint64_t, bool>> epochs;  // psk_epoch, usable at epoch 3
  };
  // Tried at epoch 3, so epochs 0 to 2 are past. Keeping 1 leaves epoch 2 usable and drops 0 and
  // 1. Keeping 4 is more than the three past epochs there are, so none is dropped. With 0 kept,
  // only epoch 3 itself remains.
  const Case cases[] = {
      {4, {{0, true}, {1, true}, {2, true}, {3, true}}},
      {1, {{0, false}, {1, false}, {2, true}, {3, true}}},
      {0, {{0, false}, {1, false}, {2, false}, {3, true}}},
  };
  Member alice("alice");
  for (const Case& c : cases) {
    GroupConfig config;
    config.resumption_psks = c.kept;
    auto g = Group::create(Bytes{'r'}, alice.leaf, view(alice.signature_private), config);
    ASSERT_TRUE(g.has_value());
    for (int i = 0; i < 3; ++i) {
      // A commit without proposals, whose only effect is a new epoch. Three rounds lead from epoch
      // 0 to epoch 3.
      ASSERT_TRUE(g->commit({}, true).has_value());
      ASSERT_TRUE(g->apply_pending_commit().has_value());
      *g = round_trip(*g);
    }
    ASSERT_EQ(g->epoch(), 3u);
    for (const auto& [epoch, usable] : c.epochs) {
      PreSharedKeyId id;
      id.type = PskType::resumption;
      // Must be the id the group was created with, since a resumption PSK is named by group and
      // epoch together.
      id.psk_group_id = Bytes{'r'};
      id.psk_epoch = epoch;
      id.psk_nonce = Bytes(32, 7);
      auto made = g->commit({Proposal{PreSharedKey{id}}}, false);
      EXPECT_EQ(made.has_value(), usable) << "kept " << c.kept << ", epoch " << epoch;
      if (!made) {
        EXPECT_EQ(made.error().reason, "unknown resumption PSK");
      } else {
        // Clears the pending commit, so that the next id is tried from epoch 3 as well.
        g->discard_pending_commit();
      }
    }
  }
}

TEST(MlsOwnGroup, KeyPackageValidation) {
  Member alice("alice");
  const KeyPackage good = alice.key_package().key_package;
  EXPECT_TRUE(validate_key_package(good, 5).has_value());
  struct Case {
    const char* name;
    std::function<void(KeyPackage&)> change;
    const char* reason;
  };
  // The expected reasons also pin the order of the checks. Changing the suite, the init key or the
  // leaf signature breaks the outer signature too, yet the more specific reason must be reported,
  // so the outer signature has to be checked after those three.
  const Case cases[] = {
      {"suite", [](KeyPackage& k) { k.cipher_suite = 2; }, "unsupported key package cipher suite"},
      {"signature", [](KeyPackage& k) { k.signature[0] ^= 1; }, "invalid key package signature"},
      {"leaf signature", [](KeyPackage& k) { k.leaf_node.signature[0] ^= 1; },
       "invalid key package leaf signature"},
      {"same keys", [](KeyPackage& k) { k.init_key = k.leaf_node.encryption_key; },
       "init key equals encryption key"},
      {"lifetime",
       [&](KeyPackage& k) {
         // Checked at time 5, which lies before the start at 10.
         k.leaf_node.lifetime = {10, 20};
         const SigningKey signer = *signing_key(view(alice.signature_private));
         // Both signatures are made again so that only the lifetime is wrong. The leaf comes first
         // because the key package signature covers the signed leaf.
         k.leaf_node.sign(signer, {}, 0);
         k.sign(signer);
       },
       "key package outside its lifetime"},
  };
  for (const Case& c : cases) {
    // Starts from the good package again, so changes do not add up from case to case.
    KeyPackage k = good;
    c.change(k);
    auto r = validate_key_package(k, 5);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().reason, c.reason) << c.name;
  }
}

TEST(MlsOwnGroup, GroupInfoCarriesExternalPub) {
  Member alice("alice");
  auto a = Group::create(Bytes{'g'}, alice.leaf, view(alice.signature_private));
  auto gi_bytes = a->group_info(false);
  ASSERT_TRUE(gi_bytes.has_value());
  const GroupInfo gi = std::get<GroupInfo>(message(*gi_bytes).body);
  // With false, external_pub is the only extension. No ratchet tree is included, so whoever uses
  // this info must get the tree some other way.
  ASSERT_EQ(gi.extensions.size(), 1u);
  EXPECT_EQ(gi.extensions[0].type, extension_type::external_pub);
  // Alice created the group and is its only member, so the signer is leaf 0.
  EXPECT_TRUE(gi.verify(a->tree().leaf(0)->signature_key));
  EXPECT_EQ(gi.group_context, a->context());
}

TEST(MlsOwnGroup, CorruptStateIsRefused) {
  Member alice("alice");
  auto a = Group::create(Bytes{'g'}, alice.leaf, view(alice.signature_private));
  Writer w;
  a->write(w);
  const Bytes& state = w.data();
  // Cuts at 0, 13, 26 and so on, below the full size, so the encoding ends inside many different
  // fields. Each time the reader must answer with an error.
  for (std::size_t cut = 0; cut < state.size(); cut += 13) {
    EXPECT_FALSE(decode_all(BytesView(state).first(cut), Group::read).has_value()) << cut;
  }
}

}  // namespace
}  // namespace nimbrel::mls
