// Interoperability with ts-mls: HPKE with a fixed ephemeral key, and groups that one side
// creates and the other joins, with messages, path updates and removals both ways.
#include <gtest/gtest.h>

#include "platform/mls/group.h"
#include "platform/mls/tests/members.h"
#include "platform/mls/tests/vectors.h"
#include "testing/mlspeer/peer_process.h"

namespace nimbrel::mls {
namespace {

using testing::Member;
using testing::message;

using nimbrel::testing::MlsPeer;
using testing::hex;
using testing::unhex_text;

// A missing key or a value that isn't a string throws here, so an unexpected answer from the peer
// fails the test.
Bytes field(const nlohmann::json& answer, const char* key) {
  return unhex_text(answer.at(key).get<std::string>());
}

// Members that agree on an epoch's secrets derive the same authenticator, so comparing this hex
// string with ours shows that both sides reached the same group state.
std::string peer_authenticator(MlsPeer& peer) {
  return peer.call({{"op", "state"}})["epoch_authenticator"].get<std::string>();
}

// Sends `text` from us to the peer and back, and checks both arrive.
void exchange(Group& ours, MlsPeer& peer, const std::string& text) {
  // Works in whichever epoch both sides share. A failed ASSERT leaves just this helper, and the
  // calling test carries on.
  const Bytes data(text.begin(), text.end());
  auto sent = ours.encrypt_application(data);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(peer.call({{"op", "process"}, {"message", hex(*sent)}})["data"], hex(data));
  // The reply carries one extra byte, 0x21, so it can't be mistaken for our own message coming
  // back.
  auto back = peer.call({{"op", "send"}, {"data", hex(data) + "21"}});
  auto got = ours.process(message(field(back, "message")));
  ASSERT_TRUE(got.has_value()) << got.error().reason;
  // std::get throws if the peer's message was processed as anything but application data.
  EXPECT_EQ(hex(std::get<ReceivedApplication>(*got).data), hex(data) + "21");
}

// Sealing normally draws a fresh ephemeral key, so two runs would differ. With the key fixed, both
// implementations must produce identical bytes.
TEST(MlsTsInterop, HpkeMatchesWithFixedEphemeralKey) {
  MlsPeer peer;
  const HpkeKeyPair recipient = hpke_generate_key_pair();
  const Bytes ekm(32, 0x42), info{'i', 'n', 'f', 'o'}, aad{'a', 'a', 'd'};
  // Size 0 covers an empty plaintext, which still yields an authentication tag.
  for (std::size_t size : {0, 1, 100}) {
    const Bytes plaintext(size, 0x5a);
    auto ours = hpke_seal_with_ekm(recipient.public_key, info, aad, plaintext, ekm);
    ASSERT_TRUE(ours.has_value());
    auto theirs = peer.call({{"op", "hpke_seal"}, {"pub", hex(recipient.public_key)},
                             {"info", hex(info)}, {"aad", hex(aad)},
                             {"plaintext", hex(plaintext)}, {"ekm", hex(ekm)}});
    EXPECT_EQ(hex(ours->enc), theirs["enc"].get<std::string>());
    EXPECT_EQ(hex(ours->ciphertext), theirs["ciphertext"].get<std::string>());
    // Opens the peer's output rather than ours, so the decrypting side is tested against foreign
    // data too.
    auto opened = hpke_open(recipient.private_key.view(), field(theirs, "enc"), info, aad,
                            field(theirs, "ciphertext"));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(hex(*opened), hex(plaintext));
  }
}

TEST(MlsTsInterop, WeJoinTheirGroup) {
  MlsPeer peer;
  peer.call({{"op", "key_package"}, {"identity", "7473"}});
  peer.call({{"op", "create"}, {"group_id", "6731"}});
  Member alice("alice");
  const KeyPackageBundle kp = alice.key_package();
  auto commit = peer.call({{"op", "commit"}, {"add", {hex(encode(MlsMessage{1, kp.key_package}))}}});
  auto welcome = message(field(commit, "welcome"));
  // Joining works from the Welcome and our key package bundle alone, as nothing is passed for the
  // last argument.
  auto group = Group::join(std::get<Welcome>(welcome.body), kp, std::nullopt);
  ASSERT_TRUE(group.has_value()) << group.error().reason;
  EXPECT_EQ(hex(group->epoch_authenticator()), peer_authenticator(peer));
  exchange(*group, peer, "hello");
}

TEST(MlsTsInterop, TheyJoinOursAndCommitsGoBothWays) {
  MlsPeer peer;
  Member alice("alice"), bob("bob"), carol("carol");
  auto a = Group::create(Bytes{'g', '2'}, alice.leaf, view(alice.signature_private));
  ASSERT_TRUE(a.has_value());
  auto peer_kp = field(peer.call({{"op", "key_package"}, {"identity", "7473"}}), "key_package");
  auto peer_kp_msg = message(peer_kp);
  // This reference points into peer_kp_msg, which must outlive it.
  const KeyPackage& their_kp = std::get<KeyPackage>(peer_kp_msg.body);
  ASSERT_TRUE(validate_key_package(their_kp, 1700000000).has_value());
  const KeyPackageBundle bob_kp = bob.key_package(), carol_kp = carol.key_package();
  // The order of the adds fixes the leaf indices used below: Alice holds leaf 0 as creator, the
  // peer gets 1, Bob 2 and Carol 3.
  auto add = a->commit({Proposal{Add{their_kp}}, Proposal{Add{bob_kp.key_package}},
                        Proposal{Add{carol_kp.key_package}}},
                       false);
  ASSERT_TRUE(add.has_value()) << add.error().reason;
  // The committer doesn't process its own commit as a message. It applies the pending one, and has
  // to do so before its authenticator can match that of the new members.
  ASSERT_TRUE(a->apply_pending_commit().has_value());
  // One Welcome serves all three joiners. It is copied out because the decoded message is a
  // temporary.
  const Welcome welcome = std::get<Welcome>(message(*add->welcome).body);
  auto b = Group::join(welcome, bob_kp, std::nullopt);
  auto c = Group::join(welcome, carol_kp, std::nullopt);
  ASSERT_TRUE(b.has_value() && c.has_value());
  EXPECT_EQ(peer.call({{"op", "join"}, {"welcome", hex(*add->welcome)}})["leaf"], 1);
  EXPECT_EQ(hex(a->epoch_authenticator()), peer_authenticator(peer));
  exchange(*a, peer, "to ts");
  // Bob and the peer both joined through the Welcome, so this checks two added members against
  // each other, without the group's creator.
  exchange(*b, peer, "from bob");

  auto all_process = [&](const Bytes& commit, std::vector<Group*> groups) {
    for (Group* g : groups) {
      // The commit is decoded afresh for each group.
      auto got = g->process(message(commit));
      ASSERT_TRUE(got.has_value()) << got.error().reason;
    }
  };

  // Their commit with an UpdatePath (no proposals).
  auto update = peer.call({{"op", "commit"}});
  EXPECT_TRUE(update["has_path"].get<bool>());
  all_process(field(update, "commit"), {&*a, &*b, &*c});
  EXPECT_EQ(hex(a->epoch_authenticator()), peer_authenticator(peer));
  // Alice was just compared with the peer, so equality with her ties Bob to the peer as well.
  EXPECT_EQ(b->epoch_authenticator(), a->epoch_authenticator());

  // Their removal of Bob.
  auto removal = peer.call({{"op", "commit"}, {"remove", {2}}});
  all_process(field(removal, "commit"), {&*a, &*c});
  // Bob is handled apart from the others: a commit that removes its receiver is a successful
  // result with removed_self set, not an error.
  auto bob_out = b->process(message(field(removal, "commit")));
  ASSERT_TRUE(bob_out.has_value());
  EXPECT_TRUE(std::get<ReceivedCommit>(*bob_out).removed_self);
  EXPECT_EQ(hex(a->epoch_authenticator()), peer_authenticator(peer));

  // Our removal of Carol, with its path, processed by them.
  auto ours = a->commit({Proposal{Remove{3}}}, false);
  ASSERT_TRUE(ours.has_value()) << ours.error().reason;
  ASSERT_TRUE(a->apply_pending_commit().has_value());
  // The peer is still in the previous epoch until it processes this commit, so the authenticators
  // can be compared only afterwards.
  peer.call({{"op", "process"}, {"message", hex(ours->commit)}});
  EXPECT_EQ(hex(a->epoch_authenticator()), peer_authenticator(peer));
  // Alice and the peer are now the two remaining members, and messages must still pass both ways
  // with the other leaves removed.
  exchange(*a, peer, "after removals");
}

}  // namespace
}  // namespace nimbrel::mls
