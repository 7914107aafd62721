// Tree math, the variable-length codec, the suite's labelled functions, the secret tree,
// the key schedule and the PSK secret, checked against the shared MLS test vectors.
#include <gtest/gtest.h>

#include "platform/mls/key_schedule.h"
#include "platform/mls/secret_tree.h"
#include "platform/mls/suite.h"
#include "platform/mls/tree_math.h"
#include "platform/mls/tests/vectors.h"

namespace nimbrel::mls {
namespace {

using testing::hex;
using testing::load_vectors;
using testing::unhex;

// The vectors write null where a node has no such relative, as a leaf has no child and the root no
// parent. It becomes nullopt, to compare directly with what tree_math returns.
std::optional<std::uint32_t> opt(const nlohmann::json& v) {
  if (v.is_null()) return std::nullopt;
  return v.get<std::uint32_t>();
}

TEST(MlsTreeMath, MatchesVectors) {
  for (const auto& t : load_vectors("tree-math.json")) {
    const auto n = t["n_leaves"].get<std::uint32_t>();
    SCOPED_TRACE(n);
    // Asserted, not just expected, because the loop below indexes the vector's arrays up to this
    // width. Eight leaves make 15 nodes.
    ASSERT_EQ(tree_math::node_width(n), t["n_nodes"].get<std::uint32_t>());
    EXPECT_EQ(tree_math::root(n), t["root"].get<std::uint32_t>());
    for (std::uint32_t i = 0; i < tree_math::node_width(n); ++i) {
      EXPECT_EQ(tree_math::left(i), opt(t["left"][i])) << i;
      EXPECT_EQ(tree_math::right(i), opt(t["right"][i])) << i;
      EXPECT_EQ(tree_math::parent(i, n), opt(t["parent"][i])) << i;
      EXPECT_EQ(tree_math::sibling(i, n), opt(t["sibling"][i])) << i;
    }
  }
}

TEST(MlsTreeMath, PathsAndAncestors) {
  // Eight leaves: leaf 2 (node 4) climbs 5, 3, 7.
  EXPECT_EQ(tree_math::direct_path(4, 8), (std::vector<std::uint32_t>{5, 3, 7}));
  // The siblings of the nodes climbed through, from the leaf up: 6 beside 4, 1 beside 5, 11 beside
  // 3. The root has no sibling, so node 7 adds nothing.
  EXPECT_EQ(tree_math::copath(4, 8), (std::vector<std::uint32_t>{6, 1, 11}));
  // Arguments are node indexes, not leaf indexes: nodes 0 and 2 are the first two leaves and meet
  // at 1. Nodes 4 and 8 lie in different halves and meet only at the root, 7. A node is its own
  // ancestor here, and 5 is already the parent of 4, so the last two answers are one of the
  // arguments.
  EXPECT_EQ(tree_math::common_ancestor(0, 2), 1u);
  EXPECT_EQ(tree_math::common_ancestor(4, 8), 7u);
  EXPECT_EQ(tree_math::common_ancestor(6, 6), 6u);
  EXPECT_EQ(tree_math::common_ancestor(5, 4), 5u);
  // Node 3 spans nodes 0 to 6. Its parent 7 and the leaf 8 in the other half are the nearest ones
  // outside.
  EXPECT_TRUE(tree_math::in_subtree(6, 3));
  EXPECT_FALSE(tree_math::in_subtree(7, 3));
  EXPECT_FALSE(tree_math::in_subtree(8, 3));
}

TEST(MlsCodec, VariableLengthHeadersMatchVectors) {
  for (const auto& t : load_vectors("deserialization.json")) {
    const Bytes header = unhex(t["vlbytes_header"]);
    const auto length = t["length"].get<std::size_t>();
    Reader r(header);
    auto got = r.varint();
    ASSERT_TRUE(got.has_value()) << hex(header);
    EXPECT_EQ(*got, length);
    // The header must be used up whole, or a value could match while bytes were left behind.
    EXPECT_TRUE(r.empty());
    Writer w;
    w.varint(length);
    // Writing the length back must give the very same header, which holds the writer to the
    // shortest form.
    EXPECT_EQ(hex(w.data()), hex(header));
  }
}

TEST(MlsCodec, RefusesMalformedInput) {
  struct Case {
    const char* hex;
    const char* reason;
  };
  // The top two bits of the first byte choose the size of the length. 4001 spends two bytes on 1,
  // which fits in one; 80003fff spends four on 16383, the largest that two can hold. c0 has the
  // prefix 11, which stands for no size. 05aabb announces five bytes and brings two, and 40 stops
  // halfway through its own two-byte length.
  const Case cases[] = {
      {"4001", "variable-length integer not in minimal form"},
      {"80003fff", "variable-length integer not in minimal form"},
      {"c0", "invalid variable-length integer prefix"},
      {"05aabb", "unexpected end of data"},
      {"40", "unexpected end of data"},
      // A declared gigabyte with no bytes behind it: refused before anything is allocated.
      {"bfffffff", "unexpected end of data"},
  };
  for (const Case& c : cases) {
    const Bytes in = testing::unhex_text(c.hex);
    Reader r(in);
    auto got = r.bytes();
    ASSERT_FALSE(got.has_value()) << c.hex;
    EXPECT_EQ(got.error().reason, c.reason) << c.hex;
  }
  // A length of 1 and its byte 00 make a complete value; ff is left over. Reading the value alone
  // would succeed, so the refusal has to come from decode_all.
  const Bytes trailing = testing::unhex_text("0100ff");
  auto whole = decode_all(trailing, [](Reader& r) { return r.bytes(); });
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().reason, "trailing data");
  // The presence byte of an optional is 0 or 1; 2 is neither.
  const Bytes bad_optional = testing::unhex_text("02");
  Reader r(bad_optional);
  EXPECT_FALSE(read_optional<std::uint8_t>(r, [](Reader& x) { return x.u8(); }).has_value());
}

TEST(MlsCryptoBasics, MatchesVectors) {
  for (const auto& t : load_vectors("crypto-basics.json")) {
    // The expected outputs depend on the suite, and only 0x0001 is implemented, so a vector for
    // another one stops the test at once.
    ASSERT_EQ(t["cipher_suite"], 1);
    const auto& rh = t["ref_hash"];
    EXPECT_EQ(hex(ref_hash(rh["label"].get<std::string>(), unhex(rh["value"]))),
              rh["out"].get<std::string>());

    const auto& ewl = t["expand_with_label"];
    EXPECT_EQ(hex(expand_with_label(unhex(ewl["secret"]), ewl["label"].get<std::string>(),
                                    unhex(ewl["context"]), ewl["length"].get<std::uint16_t>())),
              ewl["out"].get<std::string>());

    const auto& ds = t["derive_secret"];
    EXPECT_EQ(hex(derive_secret(unhex(ds["secret"]), ds["label"].get<std::string>())),
              ds["out"].get<std::string>());

    const auto& dts = t["derive_tree_secret"];
    EXPECT_EQ(hex(derive_tree_secret(unhex(dts["secret"]), dts["label"].get<std::string>(),
                                     dts["generation"].get<std::uint32_t>(),
                                     dts["length"].get<std::uint16_t>())),
              dts["out"].get<std::string>());

    const auto& swl = t["sign_with_label"];
    const std::string label = swl["label"].get<std::string>();
    const Bytes pub = unhex(swl["pub"]), content = unhex(swl["content"]);
    EXPECT_TRUE(verify_with_label(pub, label, content, unhex(swl["signature"])));
    // Our signature is tested by verifying it, not by comparing bytes with the vector's. The
    // longer label must then make it fail, which shows that the label is part of what is signed.
    auto ours = sign_with_label(unhex(swl["priv"]), label, content);
    ASSERT_TRUE(ours.has_value());
    EXPECT_TRUE(verify_with_label(pub, label, content, *ours));
    EXPECT_FALSE(verify_with_label(pub, label + "x", content, *ours));

    const auto& e = t["encrypt_with_label"];
    const std::string elabel = e["label"].get<std::string>();
    const Bytes priv = unhex(e["priv"]), context = unhex(e["context"]);
    auto opened = decrypt_with_label(priv, elabel, context, unhex(e["kem_output"]),
                                     unhex(e["ciphertext"]));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(hex(*opened), e["plaintext"].get<std::string>());
    // Each sealing uses a fresh ephemeral key, so the ciphertext differs from the vector's and can
    // only be tested by opening it again. Opening the vector's own ciphertext above covers
    // agreement with others.
    auto sealed = encrypt_with_label(unhex(e["pub"]), elabel, context, unhex(e["plaintext"]));
    ASSERT_TRUE(sealed.has_value());
    auto again = decrypt_with_label(priv, elabel, context, sealed->enc, sealed->ciphertext);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(hex(*again), e["plaintext"].get<std::string>());
    // The label feeds the HPKE key derivation, so another label yields another key and the opening
    // is refused.
    EXPECT_FALSE(decrypt_with_label(priv, elabel + "x", context, sealed->enc, sealed->ciphertext)
                     .has_value());
  }
}

// Checks made ready and done together answer as each would alone, in their order, also
// when there are enough to be spread over threads.
TEST(MlsCryptoBasics, SignatureChecksTogetherAnswerEachAsAlone) {
  std::vector<SignatureCheck> checks;
  std::vector<bool> expected;
  // Six cases for each vector, eight times over: even a single vector gives 48 checks. The copy
  // number also picks the byte to damage, so the repeats are not all alike.
  for (int copy = 0; copy < 8; ++copy) {
    for (const auto& t : load_vectors("crypto-basics.json")) {
      const auto& swl = t["sign_with_label"];
      const std::string label = swl["label"].get<std::string>();
      const Bytes pub = unhex(swl["pub"]), content = unhex(swl["content"]), sig = unhex(swl["signature"]);
      Bytes flipped = sig, other_content = content, other_pub = pub;
      flipped[copy] ^= 1;
      other_content.push_back(0);
      other_pub[copy] ^= 0x40;
      // One valid case and five that each break one thing: signature, content, key, label, and the
      // key's length. The 31-byte key must be answered with false in its place, without upsetting
      // its neighbours.
      const struct {
        BytesView pub, content, sig;
        std::string_view label;
        bool ok;
      } cases[] = {
          {pub, content, sig, label, true},          {pub, content, flipped, label, false},
          {pub, other_content, sig, label, false},   {other_pub, content, sig, label, false},
          {pub, content, sig, "another label", false}, {BytesView(pub).first(31), content, sig, label, false},
      };
      for (const auto& c : cases) {
        // The views in cases end with this pass of the loop, while checks is read long after; that
        // works because signature_check copies the bytes.
        checks.push_back(signature_check(c.pub, c.label, c.content, c.sig));
        expected.push_back(c.ok);
        EXPECT_EQ(verify_with_label(c.pub, c.label, c.content, c.sig), c.ok);
      }
    }
  }
  ASSERT_GE(checks.size(), 48u);  // enough for four threads where there are four processors
  EXPECT_EQ(verify_signatures(checks), expected);
  // Three checks are too few for a helper, so this takes the path where the calling thread does
  // them all.
  EXPECT_EQ(verify_signatures(std::span(checks).first(3)), std::vector<bool>(expected.begin(), expected.begin() + 3));
  EXPECT_TRUE(verify_signatures({}).empty());
  // Handed in one by one, started a dozen at a time, and again once finished.
  SignatureBatch batch;
  // The second round shows that finish leaves the batch ready for use: answers or counts carried
  // over from the first would make the result longer than expected.
  for (int round = 0; round < 2; ++round) {
    for (const SignatureCheck& c : checks) batch.add(c);
    EXPECT_EQ(batch.finish(), expected) << round;
  }
  EXPECT_TRUE(batch.finish().empty());
}

TEST(MlsSecretTree, MatchesVectors) {
  for (const auto& t : load_vectors("secret-tree.json")) {
    const auto& sd = t["sender_data"];
    const KeyAndNonce sender = sender_data_key_nonce(unhex(sd["sender_data_secret"]),
                                                     unhex(sd["ciphertext"]));
    EXPECT_EQ(hex(sender.key), sd["key"].get<std::string>());
    EXPECT_EQ(hex(sender.nonce), sd["nonce"].get<std::string>());

    const auto& leaves = t["leaves"];
    // One tree serves all the leaves and both kinds, so taking keys for one leaf must leave the
    // others derivable.
    SecretTree tree(unhex(t["encryption_secret"]), static_cast<std::uint32_t>(leaves.size()));
    for (std::uint32_t leaf = 0; leaf < leaves.size(); ++leaf) {
      for (const auto& g : leaves[leaf]) {
        const auto generation = g["generation"].get<std::uint32_t>();
        auto hs = tree.key_for(leaf, ContentKind::handshake, generation);
        auto app = tree.key_for(leaf, ContentKind::application, generation);
        // Handshake and application have separate ratchets, so the same generation can be taken
        // once from each.
        ASSERT_TRUE(hs.has_value() && app.has_value()) << leaf << " " << generation;
        EXPECT_EQ(hex(hs->key), g["handshake_key"].get<std::string>());
        EXPECT_EQ(hex(hs->nonce), g["handshake_nonce"].get<std::string>());
        EXPECT_EQ(hex(app->key), g["application_key"].get<std::string>());
        EXPECT_EQ(hex(app->nonce), g["application_nonce"].get<std::string>());
      }
    }
  }
}

TEST(MlsSecretTree, KeysAreSingleUseWithinLimits) {
  // Parentheses matter: this is 32 bytes of value 7, where braces would make two bytes, 32 and 7.
  // Both trees start from the same secret and so must derive the same keys.
  const Bytes root(32, 7);
  SecretTree sender(root, 2), receiver(root, 2);
  std::vector<KeyAndNonce> sent;
  for (int i = 0; i < 8; ++i) {
    auto k = sender.next_key(1, ContentKind::application);
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->first, static_cast<std::uint32_t>(i));
    // Generations count up from 0, so sent[i] is the key of generation i, as the comparisons below
    // rely on.
    sent.push_back(std::move(k->second));
  }
  // Generation 7 first: 2..6 are kept for late arrivals, 0 and 1 fall out of the window.
  auto late = receiver.key_for(1, ContentKind::application, 7);
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->key, sent[7].key);
  auto two = receiver.key_for(1, ContentKind::application, 2);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->key, sent[2].key);
  EXPECT_FALSE(receiver.key_for(1, ContentKind::application, 2).has_value());  // used
  EXPECT_FALSE(receiver.key_for(1, ContentKind::application, 1).has_value());  // too old
  EXPECT_FALSE(receiver.key_for(1, ContentKind::application, 7).has_value());  // used

  // The state survives encoding with its skipped keys.
  Writer w;
  // At this point the receiver's ratchet stands at generation 8 with 3, 4, 5 and 6 still kept; the
  // copy must carry both.
  receiver.write(w);
  auto copy = decode_all(w.data(), SecretTree::read);
  ASSERT_TRUE(copy.has_value());
  auto three = copy->key_for(1, ContentKind::application, 3);
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(three->key, sent[3].key);
  // The other leaf's ratchet is still derivable after its sibling's was split off.
  auto zero = copy->key_for(0, ContentKind::handshake, 0);
  // The sender has used only leaf 1 so far, so its first handshake key for leaf 0 is generation 0,
  // the one the copy was asked for.
  auto sender_zero = sender.next_key(0, ContentKind::handshake);
  ASSERT_TRUE(zero.has_value() && sender_zero.has_value());
  EXPECT_EQ(zero->key, sender_zero->second.key);

  // The copy stands at 8, so 1008 is exactly 1000 ahead, the farthest jump allowed.
  EXPECT_TRUE(copy->key_for(1, ContentKind::application, 8 + 1000).has_value());
  // Generation 4 was still kept before that jump; now the five places belong to 1003 through 1007.
  EXPECT_FALSE(copy->key_for(1, ContentKind::application, 4).has_value());  // left the window
  // With 1008 taken the ratchet stands at 1009, and 2010 is 1001 ahead, one too many.
  EXPECT_FALSE(copy->key_for(1, ContentKind::application, 1009 + 1001).has_value());
  // A tree of two leaves has only the indexes 0 and 1.
  EXPECT_FALSE(copy->key_for(2, ContentKind::application, 0).has_value());  // no such leaf
}

TEST(MlsKeySchedule, MatchesVectors) {
  for (const auto& t : load_vectors("key-schedule.json")) {
    GroupContext context;
    context.group_id = unhex(t["group_id"]);
    Secret init = to_secret(unhex(t["initial_init_secret"]));
    std::uint64_t epoch = 0;
    for (const auto& e : t["epochs"]) {
      // The trace takes the number before the increment below, so a failure names the epoch being
      // tested.
      SCOPED_TRACE(epoch);
      context.epoch = epoch++;
      context.tree_hash = unhex(e["tree_hash"]);
      context.confirmed_transcript_hash = unhex(e["confirmed_transcript_hash"]);
      // Compared before the secrets because the context goes into their derivation: if this fails,
      // failures further down are likely to follow from it.
      EXPECT_EQ(hex(context.encode()), e["group_context"].get<std::string>());
      const EpochSecrets s = derive_epoch_secrets(view(init), unhex(e["commit_secret"]),
                                                  unhex(e["psk_secret"]), context);
      EXPECT_EQ(hex(s.joiner_secret), e["joiner_secret"].get<std::string>());
      EXPECT_EQ(hex(s.welcome_secret), e["welcome_secret"].get<std::string>());
      EXPECT_EQ(hex(s.init_secret), e["init_secret"].get<std::string>());
      EXPECT_EQ(hex(s.sender_data_secret), e["sender_data_secret"].get<std::string>());
      EXPECT_EQ(hex(s.encryption_secret), e["encryption_secret"].get<std::string>());
      EXPECT_EQ(hex(s.exporter_secret), e["exporter_secret"].get<std::string>());
      EXPECT_EQ(hex(s.epoch_authenticator), e["epoch_authenticator"].get<std::string>());
      EXPECT_EQ(hex(s.external_secret), e["external_secret"].get<std::string>());
      EXPECT_EQ(hex(s.confirmation_key), e["confirmation_key"].get<std::string>());
      EXPECT_EQ(hex(s.membership_key), e["membership_key"].get<std::string>());
      EXPECT_EQ(hex(s.resumption_psk), e["resumption_psk"].get<std::string>());
      EXPECT_EQ(hex(s.external_pub()), e["external_pub"].get<std::string>());
      const auto& x = e["exporter"];
      EXPECT_EQ(hex(s.exporter(x["label"].get<std::string>(), unhex(x["context"]),
                               x["length"].get<std::uint16_t>())),
                x["secret"].get<std::string>());
      // A new member starts from the joiner secret instead of the previous init secret, and must
      // reach the same welcome secret by this shorter way.
      EXPECT_EQ(hex(welcome_secret_from_joiner(view(s.joiner_secret), unhex(e["psk_secret"]))),
                e["welcome_secret"].get<std::string>());
      // Each epoch starts from the init secret of the one before, so the epochs must run in order.
      // Our own result is passed on, not the vector's, so a wrong one also spoils the epochs after
      // it.
      init = s.init_secret;
    }
  }
}

TEST(MlsKeySchedule, PskSecretMatchesVectors) {
  for (const auto& t : load_vectors("psk_secret.json")) {
    std::vector<std::pair<PreSharedKeyId, Secret>> psks;
    for (const auto& p : t["psks"]) {
      PreSharedKeyId id;
      id.psk_id = unhex(p["psk_id"]);
      id.psk_nonce = unhex(p["psk_nonce"]);
      // The order counts: the derivation takes in each PSK's position and the total number, so the
      // list follows the vector's. Only psk_id and psk_nonce are set; the other fields of the id
      // keep their defaults.
      psks.emplace_back(id, to_secret(unhex(p["psk"])));
    }
    EXPECT_EQ(hex(psk_secret(psks)), t["psk_secret"].get<std::string>()) << psks.size();
  }
}

}  // namespace
}  // namespace nimbrel::mls
