#include "platform/minisign/minisign.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrel::minisign {
namespace {

// A key file and signature made by minisign 0.11 for the bytes "hello\n".
constexpr std::string_view key_line = "RWQsNn7vg8OqAdI8p6yGphFpANl+ceWyMd4GuwG9kuFSBtPeCTXOG5cX";
constexpr std::string_view signature_text =
    "untrusted comment: signature from minisign secret key\n"
    "RUQsNn7vg8OqAdpQ2HLYNNexvit87QNSNubbd4K9TxLZG5xuIda+HFy9uvMyk2pRY76oU+LHtEtFdVLNbcQP6yeV+oR9qGl+0Qk=\n"
    "trusted comment: version:1.0.0\ttarget:linux-x86_64\n"
    "e6ow7nUuNvDecNHxbonXlSP3a0emvWAkt70Lhv2WSQuylwlpu4AWT4j1mhGrunuf91WPkpF34tftHsiKxz5FAg==\n";

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Minisign, ReadsAndChecksASignatureMadeByMinisign) {
  const auto key = parse_public_key_line(key_line);
  ASSERT_TRUE(key);
  EXPECT_EQ(public_key_line(*key), key_line);
  const auto signature = parse_signature(signature_text);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(signature->prehashed);
  EXPECT_EQ(signature->key_id, key->key_id);
  EXPECT_EQ(signature->trusted_comment, "version:1.0.0\ttarget:linux-x86_64");
  EXPECT_EQ(signature->untrusted_comment, "signature from minisign secret key");
  EXPECT_TRUE(verify(*key, *signature, bytes("hello\n")));
  EXPECT_FALSE(verify(*key, *signature, bytes("hello")));
  // The digest handed in is the one checked.
  EXPECT_TRUE(verify(*key, *signature, {}, prehash(bytes("hello\n"))));
}

TEST(Minisign, RefusesMalformedKeysAndSignatures) {
  EXPECT_FALSE(parse_public_key_line(""));
  const std::string padded = std::string(key_line).append("=");
  EXPECT_FALSE(parse_public_key_line(padded));
  EXPECT_FALSE(parse_public_key_line(key_line.substr(0, 52)));
  // The signature's algorithm in place of the key's.
  EXPECT_FALSE(parse_public_key_line("RUQsNn7vg8OqAdI8p6yGphFpANl+ceWyMd4GuwG9kuFSBtPeCTXOG5cX"));
  const std::string text(signature_text);
  EXPECT_FALSE(parse_signature(text.substr(0, text.rfind("e6ow"))));            // three lines
  EXPECT_FALSE(parse_signature("x" + text));                                     // untrusted comment
  EXPECT_FALSE(parse_signature(std::string(text).replace(0, 1, "U")));           // its letter case
  EXPECT_FALSE(parse_signature(std::string(text).replace(text.find("RUQs"), 4, "RUUs")));  // algorithm "EE"
}

TEST(Minisign, SmallOrderKeyIsRefused) {
  // The identity point as key with R = identity and S = 0 satisfies the plain Ed25519
  // equation for every message; libsodium refuses both the key and the signature.
  PublicKey key;
  key.key[0] = 1;
  Signature signature;
  signature.prehashed = false;
  signature.signature[0] = 1;
  signature.global_signature[0] = 1;
  EXPECT_FALSE(verify(key, signature, bytes("anything")));
}

}  // namespace
}  // namespace nimbrel::minisign
