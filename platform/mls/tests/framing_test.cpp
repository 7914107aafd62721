// Message protection against the shared vectors, and what a receiver refuses.
#include <gtest/gtest.h>

#include "platform/mls/framing.h"
#include "platform/mls/tests/vectors.h"

namespace nimbrel::mls {
namespace {

using testing::hex;
using testing::load_vectors;
using testing::unhex;

// Each vector becomes a Fixture holding one group's context and keys, and the tests run messages
// through it in both directions. Recorded bytes go through unprotect_private or unprotect_public.
// Bodies framed and signed here are sealed, encoded and sent through the same two helpers, so
// sender and receiver code are checked against each other as well as against the vectors. Private
// messages draw their keys from a SecretTree that is used up as it is read, so the helpers build
// one per call. The tampering test then changes one thing at a time and checks what the receiver
// reports.
struct Fixture {
  GroupContext context;
  SigningKey signer;
  Bytes signature_pub, encryption_secret, sender_data_secret, membership_key;

  explicit Fixture(const nlohmann::json& t) {
    context.group_id = unhex(t["group_id"]);
    context.epoch = t["epoch"].get<std::uint64_t>();
    context.tree_hash = unhex(t["tree_hash"]);
    context.confirmed_transcript_hash = unhex(t["confirmed_transcript_hash"]);
    signer = *signing_key(unhex(t["signature_priv"]));
    signature_pub = unhex(t["signature_pub"]);
    encryption_secret = unhex(t["encryption_secret"]);
    sender_data_secret = unhex(t["sender_data_secret"]);
    membership_key = unhex(t["membership_key"]);
  }
  // Built anew from the same secret on each call, so keys used up through one tree are still there
  // in the next.
  SecretTree tree() const { return SecretTree(encryption_secret, 2); }
  FramedContent framed(std::variant<Bytes, Proposal, Commit> body) const {
    FramedContent c;
    c.group_id = context.group_id;
    c.epoch = context.epoch;
    // Leaf 1 is also the sender that unprotect_private expects, so our messages and the recorded
    // ones pass the same check.
    c.sender = {SenderType::member, 1};
    c.content = std::move(body);
    return c;
  }
};

std::variant<Bytes, Proposal, Commit> body_of(const AuthenticatedContent& c) {
  return c.content.content;
}

// Decrypts a private message and checks its signature; answers its body.
std::variant<Bytes, Proposal, Commit> unprotect_private(const Fixture& f, BytesView bytes) {
  auto m = decode<MlsMessage>(bytes);
  EXPECT_TRUE(m.has_value());
  SecretTree tree = f.tree();
  auto content =
      decrypt_private_message(std::get<PrivateMessage>(m->body), tree, f.sender_data_secret);
  EXPECT_TRUE(content.has_value()) << content.error().reason;
  // The signature covers the group context too, so it verifies only with the context of the epoch
  // it was signed in.
  EXPECT_TRUE(verify_content_signature(*content, f.context, f.signature_pub));
  EXPECT_EQ(content->content.sender.index, 1u);
  return body_of(*content);
}

// Needs no secret tree because a public message is not encrypted. The membership key takes its
// place: from_public_message checks the membership tag with it, and the signature is a separate
// step afterwards.
std::variant<Bytes, Proposal, Commit> unprotect_public(const Fixture& f, BytesView bytes) {
  auto m = decode<MlsMessage>(bytes);
  EXPECT_TRUE(m.has_value());
  auto content =
      from_public_message(std::get<PublicMessage>(m->body), f.context, f.membership_key);
  EXPECT_TRUE(content.has_value()) << content.error().reason;
  EXPECT_TRUE(verify_content_signature(*content, f.context, f.signature_pub));
  return body_of(*content);
}

Bytes protect_private(const Fixture& f, std::variant<Bytes, Proposal, Commit> body) {
  // Read before body is moved into the framed content, so the later test does not look at a
  // moved-from variant.
  const bool commit = std::holds_alternative<Commit>(body);
  auto signed_content =
      sign_content(WireFormat::private_message, f.framed(std::move(body)), f.signer,
                   f.context);
  EXPECT_TRUE(signed_content.has_value());
  // A commit carries a confirmation tag beside its signature. It is set after signing, and the
  // signature still verifies because it does not cover the tag. The receiver helpers do not check
  // its value.
  if (commit) signed_content->auth.confirmation_tag = Bytes(32, 0xab);
  SecretTree tree = f.tree();
  auto pm = encrypt_private_message(*signed_content, tree, f.sender_data_secret);
  EXPECT_TRUE(pm.has_value());
  return encode(MlsMessage{1, std::move(*pm)});
}

TEST(MlsMessageProtection, MatchesVectors) {
  for (const auto& t : load_vectors("message-protection.json")) {
    const Fixture f(t);
    auto proposal = decode<Proposal>(unhex(t["proposal"]));
    auto commit = decode<Commit>(unhex(t["commit"]));
    ASSERT_TRUE(proposal.has_value() && commit.has_value());
    const Bytes application = unhex(t["application"]);
    using Body = std::variant<Bytes, Proposal, Commit>;
    // The name selects the recorded messages as well as labelling failures: "proposal" leads to
    // the fields proposal_priv and proposal_pub.
    const std::pair<Body, std::string> cases[] = {
        {*proposal, "proposal"}, {*commit, "commit"}, {application, "application"}};
    for (const auto& [body, name] : cases) {
      SCOPED_TRACE(name);
      EXPECT_EQ(unprotect_private(f, unhex(t[name + "_priv"])), body);
      // Sealing uses one tree and opening uses another made from the same secret, as two members
      // would.
      EXPECT_EQ(unprotect_private(f, protect_private(f, body)), body);
      auto signed_public =
          sign_content(WireFormat::public_message, f.framed(body), f.signer, f.context);
      ASSERT_TRUE(signed_public.has_value());
      // The tag has to be in place before to_public_message, because the membership tag is
      // computed over it.
      if (name == "commit") signed_public->auth.confirmation_tag = Bytes(32, 0xcd);
      auto pub = to_public_message(*signed_public, f.context, f.membership_key);
      // Application data can be signed for the public format but must not be framed in it, so the
      // refusal comes from to_public_message. The continue also skips the lookup of
      // application_pub.
      if (name == "application") {
        EXPECT_FALSE(pub.has_value());
        continue;
      }
      EXPECT_EQ(unprotect_public(f, unhex(t[name + "_pub"])), body);
      ASSERT_TRUE(pub.has_value());
      EXPECT_EQ(unprotect_public(f, encode(MlsMessage{1, std::move(*pub)})), body);
    }
  }
}

TEST(MlsMessageProtection, TamperingIsRefused) {
  const auto t = load_vectors("message-protection.json")[0];
  const Fixture f(t);
  {
    auto m = decode<MlsMessage>(unhex(t["proposal_pub"]));
    auto& pub = std::get<PublicMessage>(m->body);
    pub.membership_tag[0] ^= 1;
    EXPECT_EQ(from_public_message(pub, f.context, f.membership_key).error().reason,
              "invalid membership tag");
    GroupContext other = f.context;
    other.epoch += 1;
    // Flipping the same bit again restores the tag (0x5a becomes 0x5b, then 0x5a), so the refusal
    // below is due to the changed epoch alone.
    pub.membership_tag[0] ^= 1;
    EXPECT_FALSE(from_public_message(pub, other, f.membership_key).has_value());
  }
  auto m = decode<MlsMessage>(unhex(t["application_priv"]));
  const PrivateMessage original = std::get<PrivateMessage>(m->body);
  {
    PrivateMessage pm = original;
    // Authenticated data travels in the clear but is bound to the encrypted content. The sender
    // data still opens, and the failure shows up one step later, at the content.
    pm.authenticated_data.push_back(1);
    SecretTree tree = f.tree();
    EXPECT_EQ(decrypt_private_message(pm, tree, f.sender_data_secret).error().reason,
              "message does not decrypt");
  }
  {
    PrivateMessage pm = original;
    // Sender data is opened first because it tells which leaf's key to use, so this damage is
    // reported before the content is tried.
    pm.encrypted_sender_data[0] ^= 1;
    SecretTree tree = f.tree();
    EXPECT_EQ(decrypt_private_message(pm, tree, f.sender_data_secret).error().reason,
              "sender data does not decrypt");
  }
  // The same message twice: its key was deleted on first use.
  SecretTree tree = f.tree();
  ASSERT_TRUE(decrypt_private_message(original, tree, f.sender_data_secret).has_value());
  EXPECT_FALSE(decrypt_private_message(original, tree, f.sender_data_secret).has_value());
}

}  // namespace
}  // namespace nimbrel::mls
