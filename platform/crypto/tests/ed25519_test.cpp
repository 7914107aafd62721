/*
 * Checks Ed25519 key derivation, signing, verification and point decoding against RFC 8032 and
 * hand-built edge cases. The RFC table drives the first test in full, and the tests for copying,
 * altered input and non-canonical S each take one row of it as a known good starting point. The
 * last two tests build encodings by hand to pin down which keys and points are accepted. Keys,
 * signatures and scalars are little-endian byte strings, so index 0 is the lowest byte of a
 * number.
 */
#include "platform/crypto/ed25519.h"

#include <gtest/gtest.h>

#include "platform/crypto/hash.h"
#include "platform/crypto/tests/hex.h"

namespace nimbrel::crypto {
namespace {

using testing::hex;
using testing::unhex;
using testing::unhex_array;

// All fields but the name are hex: 32 bytes for the seed and the public key, 64 for the signature,
// and any length for the message. unhex_array throws when a seed does not have its 32 bytes.
struct SignCase {
  const char* name;
  const char* seed;
  const char* public_key;
  const char* message;
  const char* signature;
};

// RFC 8032 section 7.1: TEST 1, 2, 3 and SHA(abc).
const SignCase kRfc8032[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
     "6bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d"
     "8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6"
     "594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feeb"
     "bd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0"
     "303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519, MatchesRfc8032) {
  for (const SignCase& c : kRfc8032) {
    SCOPED_TRACE(c.name);
    const Ed25519KeyPair key = Ed25519KeyPair::from_seed(Ed25519Seed(unhex_array<32>(c.seed)));
    const ByteBuffer message = unhex(c.message);
    EXPECT_EQ(hex(key.public_key()), c.public_key);
    // The public key is derived by two routes, through the key pair and straight from the seed,
    // and both must give the RFC value.
    EXPECT_EQ(hex(ed25519_public_key(key.seed())), c.public_key);
    const Ed25519Signature signature = key.sign(message);
    EXPECT_EQ(hex(signature), c.signature);
    EXPECT_TRUE(ed25519_verify(key.public_key(), message, signature));
    EXPECT_TRUE(ed25519_is_valid_point(key.public_key()));
  }
}

TEST(Ed25519, KeyOutlivesTheOriginalItWasCopiedFrom) {
  const SignCase& c = kRfc8032[1];
  Ed25519KeyPair copy;
  {
    const Ed25519KeyPair original = Ed25519KeyPair::from_seed(Ed25519Seed(unhex_array<32>(c.seed)));
    // The original is destroyed at the closing brace, so a copy that still pointed into it would
    // no longer have its key material when it signs below.
    copy = original;
  }
  EXPECT_EQ(hex(copy.sign(unhex(c.message))), c.signature);
}

TEST(Ed25519, RefusesAlteredMessageSignatureOrKey) {
  const SignCase& c = kRfc8032[2];
  const auto public_key = unhex_array<32>(c.public_key);
  const auto signature = unhex_array<64>(c.signature);
  const ByteBuffer message = unhex(c.message);

  ByteBuffer other_message = message;
  // Flips the lowest bit, turning af82 into ae82. The next check drops the last byte instead,
  // leaving af.
  other_message[0] ^= 1;
  EXPECT_FALSE(ed25519_verify(public_key, other_message, signature));
  EXPECT_FALSE(ed25519_verify(public_key, ByteBuffer(message.begin(), message.end() - 1), signature));
  // A signature is R in bytes 0 to 31 and S in bytes 32 to 63, so these are the first and last
  // byte of each half. The flip at 63 turns 0a into 0b, still below the 10 that tops the group
  // order, so a range check on S alone would not refuse it.
  for (std::size_t at : {0u, 31u, 32u, 63u}) {
    Ed25519Signature bad = signature;
    bad[at] ^= 0x01;
    EXPECT_FALSE(ed25519_verify(public_key, message, bad)) << "byte " << at;
  }
  EXPECT_FALSE(ed25519_verify(unhex_array<32>(kRfc8032[1].public_key), message, signature));
}

TEST(Ed25519, RefusesNonCanonicalS) {
  // S + L verifies under a lax check (same point) but is not the canonical encoding.
  const SignCase& c = kRfc8032[0];
  Ed25519Signature signature = unhex_array<64>(c.signature);
  // The group order L, lowest byte first, the same byte order as S.
  const auto order = unhex_array<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  // Adds L to S byte by byte with a carry. The first step is 5f + ed = 14c in hex, which stores 4c
  // and carries 1. The top byte becomes 0b + 10 = 1b, so the sum still fits in 32 bytes and no
  // carry is lost.
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = signature[32 + i] + order[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  EXPECT_FALSE(ed25519_verify(unhex_array<32>(c.public_key), {}, signature));
}

TEST(Ed25519, AcceptsSmallOrderKeysCofactorless) {
  // The identity point as key: R = identity, S = 0 satisfies [S]B = R + [k]A for any message.
  Ed25519PublicKey identity{};
  // A point is encoded as y with the sign of x in the top bit. The identity is x = 0, y = 1, hence
  // a single 1 in the lowest byte. R below has the same encoding and S stays zero; any multiple of
  // the identity is the identity, so the message hash k has no effect.
  identity[0] = 1;
  Ed25519Signature signature{};
  signature[0] = 1;
  EXPECT_TRUE(ed25519_verify(identity, as_bytes("any message"), signature));
}

TEST(Ed25519, PointDecoding) {
  struct Case {
    const char* encoding;
    bool valid;
  };
  // The final 80 sets the sign bit of x, which is refused for x = 0 because zero has no negative.
  // The last two rows would reduce to y = 0 and y = 1, both on the curve, so they are refused for
  // not being in reduced form.
  const Case cases[] = {
      {"5866666666666666666666666666666666666666666666666666666666666666", true},  // base point
      {"0100000000000000000000000000000000000000000000000000000000000000", true},  // identity
      {"0100000000000000000000000000000000000000000000000000000000000080", false},  // x = 0, sign 1
      {"0300000000000000000000000000000000000000000000000000000000000000", true},  // y = 3
      {"0300000000000000000000000000000000000000000000000000000000000080", true},
      {"0200000000000000000000000000000000000000000000000000000000000000", false},  // y = 2: no x
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},  // y = p
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},  // y = p + 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ed25519_is_valid_point(unhex_array<32>(c.encoding)), c.valid) << c.encoding;
  }
}

}  // namespace
}  // namespace nimbrel::crypto
