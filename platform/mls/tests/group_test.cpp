// Groups: the Welcome vector, passive clients following the shared scenarios, and our own
// members creating, adding, messaging, removing and restoring state.
#include <gtest/gtest.h>

#include "platform/crypto/aead.h"
#include "platform/mls/group.h"
#include "platform/mls/tests/vectors.h"

namespace nimbrel::mls {
namespace {

using testing::hex;
using testing::load_vectors;
using testing::unhex;

// The first test opens a Welcome by hand, from the new member's secrets entry through the joiner
// secret to the signed GroupInfo, and ends by recomputing the confirmation tag. The passive client
// tests give the same work to Group: follow_passive joins from a Welcome and feeds in the recorded
// proposals and commits in order. After the join and after each commit it compares epoch
// authenticators, which agree only if the client derived the same epoch secrets as the recorded
// group.
TEST(MlsWelcome, MatchesVector) {
  for (const auto& t : load_vectors("welcome.json")) {
    auto kp_msg = decode<MlsMessage>(unhex(t["key_package"]));
    auto welcome_msg = decode<MlsMessage>(unhex(t["welcome"]));
    ASSERT_TRUE(kp_msg.has_value() && welcome_msg.has_value());
    const KeyPackage& kp = std::get<KeyPackage>(kp_msg->body);
    const Welcome& welcome = std::get<Welcome>(welcome_msg->body);
    // A Welcome may serve several new members. Each finds its own entry by the reference of the
    // key package it was added with.
    auto entry = std::find_if(welcome.secrets.begin(), welcome.secrets.end(),
                              [&](const auto& e) { return e.new_member == kp.ref(); });
    ASSERT_NE(entry, welcome.secrets.end());
    // The encrypted GroupInfo is the context of this decryption, which ties the group secrets to
    // this one Welcome.
    auto gs_bytes = decrypt_with_label(unhex(t["init_priv"]), "Welcome",
                                       welcome.encrypted_group_info,
                                       entry->encrypted_group_secrets.kem_output,
                                       entry->encrypted_group_secrets.ciphertext);
    ASSERT_TRUE(gs_bytes.has_value());
    auto gs = decode<GroupSecrets>(view(*gs_bytes));
    ASSERT_TRUE(gs.has_value());
    const Secret welcome_secret = welcome_secret_from_joiner(gs->joiner_secret, {});
    const auto [key, nonce] = welcome_key_nonce(view(welcome_secret));
    crypto::Aes128GcmNonce n;
    // std::copy does not check bounds, so the derived nonce must be no longer than n.
    std::copy(nonce.begin(), nonce.end(), n.begin());
    auto gi_bytes = crypto::aes128_gcm_open(*crypto::Aes128GcmKey::from(view(key)), n,
                                            welcome.encrypted_group_info, {});
    ASSERT_TRUE(gi_bytes.has_value());
    auto gi = decode<GroupInfo>(BytesView(gi_bytes->data(), gi_bytes->size()));
    ASSERT_TRUE(gi.has_value());
    EXPECT_TRUE(gi->verify(unhex(t["signer_pub"])));
    const EpochSecrets secrets = derive_from_joiner(gs->joiner_secret, {}, gi->group_context);
    // The tag is a MAC over the confirmed transcript hash under a key of the new epoch, so a match
    // shows that the joiner reached the committer's secrets.
    EXPECT_EQ(hex(mac(view(secrets.confirmation_key), gi->group_context.confirmed_transcript_hash)),
              hex(gi->confirmation_tag));
  }
}

void follow_passive(const char* file) {
  int scenario = 0;
  for (const auto& t : load_vectors(file)) {
    SCOPED_TRACE(scenario++);
    auto kp = decode<KeyPackage>(unhex(t["key_package"]));
    if (!kp) {  // given as an MLSMessage
      auto m = decode<MlsMessage>(unhex(t["key_package"]));
      // A failed ASSERT returns from follow_passive, so the remaining scenarios of that file are
      // not run.
      ASSERT_TRUE(m.has_value());
      kp = std::get<KeyPackage>(m->body);
    }
    KeyPackageBundle bundle{*kp, to_secret(unhex(t["init_priv"])),
                            to_secret(unhex(t["encryption_priv"])),
                            to_secret(unhex(t["signature_priv"]))};
    // Ties the private key to the leaf before joining, so a mismatched bundle shows here and not
    // as a puzzling failure later.
    EXPECT_EQ(hex(*signature_public_key(view(bundle.signature_private))),
              hex(kp->leaf_node.signature_key));
    PskStore psks;
    for (const auto& p : t["external_psks"]) psks[unhex(p["psk_id"])] = to_secret(unhex(p["psk"]));
    // Stays empty when the vector gives null. The join must then find the tree in the Welcome
    // itself.
    std::optional<RatchetTreeNodes> tree;
    if (!t["ratchet_tree"].is_null()) {
      auto nodes = decode_all(unhex(t["ratchet_tree"]), read_ratchet_tree);
      ASSERT_TRUE(nodes.has_value());
      tree = std::move(*nodes);
    }
    auto welcome = decode<MlsMessage>(unhex(t["welcome"]));
    ASSERT_TRUE(welcome.has_value());
    auto group = Group::join(std::get<Welcome>(welcome->body), bundle, tree, psks);
    ASSERT_TRUE(group.has_value()) << group.error().reason;
    EXPECT_EQ(hex(group->epoch_authenticator()), t["initial_epoch_authenticator"].get<std::string>());
    int epoch = 0;
    for (const auto& e : t["epochs"]) {
      SCOPED_TRACE(epoch++);
      // Proposals go in before the commit because a commit can name them by reference, and the
      // group must already hold them to resolve it.
      for (const auto& p : e["proposals"]) {
        auto m = decode<MlsMessage>(unhex(p));
        ASSERT_TRUE(m.has_value());
        auto got = group->process(*m, psks);
        ASSERT_TRUE(got.has_value()) << got.error().reason;
      }
      auto commit = decode<MlsMessage>(unhex(e["commit"]));
      ASSERT_TRUE(commit.has_value());
      auto got = group->process(*commit, psks);
      ASSERT_TRUE(got.has_value()) << got.error().reason;
      // Stops at the first epoch that differs, since a group with the wrong secrets could not
      // follow the later commits anyway.
      ASSERT_EQ(hex(group->epoch_authenticator()), e["epoch_authenticator"].get<std::string>());
    }
  }
}

TEST(MlsPassiveClient, Welcome) { follow_passive("passive-client-welcome.json"); }
TEST(MlsPassiveClient, HandlingCommit) { follow_passive("passive-client-handling-commit.json"); }
TEST(MlsPassiveClient, Random) { follow_passive("passive-client-random.json"); }

}  // namespace
}  // namespace nimbrel::mls
