/*
 * Runs the minisign parser and verifier against one fixed key and signature, then against spoiled
 * variants of them, a small-order key, and files signed during the test by the installed tool.
 * Parsing yields a PublicKey and a Signature, and verify judges them against the bytes of a file.
 * The last test sends the same data through StreamVerifier and expects the verdict of the one-shot
 * call.
 */
#include "platform/minisign/minisign.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/minisign_tool.h"

namespace nimbrel::minisign {
namespace {

// A key file and signature made by minisign 0.11 for the bytes "hello\n".
constexpr std::string_view key_line = "RWQsNn7vg8OqAdI8p6yGphFpANl+ceWyMd4GuwG9kuFSBtPeCTXOG5cX";
constexpr std::string_view signature_text =
    "untrusted comment: signature from minisign secret key\n"
    "RUQsNn7vg8OqAdpQ2HLYNNexvit87QNSNubbd4K9TxLZG5xuIda+HFy9uvMyk2pRY76oU+LHtEtFdVLNbcQP6yeV+oR9qGl+0Qk=\n"
    "trusted comment: version:1.0.0\ttarget:linux-x86_64\n"
    "e6ow7nUuNvDecNHxbonXlSP3a0emvWAkt70Lhv2WSQuylwlpu4AWT4j1mhGrunuf91WPkpF34tftHsiKxz5FAg==\n";

// The result is a temporary that lives to the end of the full expression, so it can go straight
// into verify but must not be kept as a view.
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
  // The key line is 56 base64 characters, which is 42 whole bytes, so no padding is due and an
  // added "=" is an error. Cut to 52 characters it is still valid base64, but of 39 bytes.
  const std::string padded = std::string(key_line).append("=");
  EXPECT_FALSE(parse_public_key_line(padded));
  EXPECT_FALSE(parse_public_key_line(key_line.substr(0, 52)));
  // The signature's algorithm in place of the key's.
  EXPECT_FALSE(parse_public_key_line("RUQsNn7vg8OqAdI8p6yGphFpANl+ceWyMd4GuwG9kuFSBtPeCTXOG5cX"));
  // Each case spoils one thing in a fresh copy of the good text, so a refusal cannot come from an
  // earlier change.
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
  // A point is encoded as its y coordinate in little-endian order, so the identity, with y = 1, is
  // a 1 in the first byte and zeros after it.
  key.key[0] = 1;
  Signature signature;
  signature.prehashed = false;
  signature.signature[0] = 1;
  signature.global_signature[0] = 1;
  EXPECT_FALSE(verify(key, signature, bytes("anything")));
}

// A file in pieces, none kept, gives the same verdicts as the whole file, for both kinds of
// signature minisign makes.
TEST(Minisign, PiecesVerifyAsTheWholeFile) {
  if (!nimbrel::testing::program_available("minisign")) GTEST_SKIP() << "minisign is not installed";
  nimbrel::testing::MinisignKey signer;
  nimbrel::testing::MinisignKey other;
  ASSERT_TRUE(signer.ok() && other.ok());
  const auto key_of = [](const nimbrel::testing::MinisignKey& k) {
    const std::string text = k.public_file();
    // The key line is the 56 characters after the first newline of the public file.
    return parse_public_key_line(text.substr(text.find('\n') + 1, 56)).value();
  };
  const PublicKey key = key_of(signer);
  std::string file(300000, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 2654435761u) >> 11);
  const auto in_pieces = [&](const PublicKey& k, const Signature& signature, std::string_view data) {
    StreamVerifier verifier(k, signature);
    // The 300000 bytes go in as 38 pieces of 7777 and a last one of 4474, so an uneven tail is
    // covered too.
    for (std::size_t at = 0; at < data.size(); at += 7777) {
      const auto piece = data.substr(at, 7777);
      verifier.update({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
    }
    return verifier.finish();
  };
  for (const bool legacy : {true, false}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const auto signature = parse_signature(signer.sign(file, "version:1.0.0", legacy)).value();
    ASSERT_EQ(signature.prehashed, !legacy);
    std::string changed = file;
    changed[123456] ^= 4;
    Signature high_s = signature;  // S + L: the same point equation, refused as not canonical
    const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                    0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    unsigned carry = 0;
    // S is the second half of the signature. L is added from the lowest byte up: 0x80 + 0xed =
    // 0x16d stores 0x6d and carries 1. The sum stays below 2^254, so nothing is carried out of
    // byte 31.
    for (int i = 0; i < 32; ++i) {
      const unsigned sum = high_s.signature[32 + i] + order[i] + carry;
      high_s.signature[32 + i] = static_cast<std::uint8_t>(sum);
      carry = sum >> 8;
    }
    struct Case {
      const char* name;
      PublicKey key;
      Signature signature;
      std::string data;
    };
    for (const Case& c : {Case{"signed", key, signature, file}, Case{"changed byte", key, signature, changed},
                          Case{"other key", key_of(other), signature, file},
                          Case{"S + L", key, high_s, file}}) {
      EXPECT_EQ(in_pieces(c.key, c.signature, c.data), verify(c.key, c.signature, bytes(c.data))) << c.name;
      // Agreement alone would also hold if both ways accepted everything, so the expected verdict
      // is checked as well.
      EXPECT_EQ(in_pieces(c.key, c.signature, c.data), std::string_view(c.name) == "signed") << c.name;
    }
  }
}

}  // namespace
}  // namespace nimbrel::minisign
