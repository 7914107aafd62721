/*
 * Checks the X25519 functions against known RFC 7748 vectors, and then the refusal of peer keys
 * that lead to an all-zero result. Keys are read from hex into byte arrays, go through
 * x25519_public_key or x25519_shared_secret, and results come back as hex for comparison. The
 * tests share no state; one draws a random secret, the others use fixed input.
 */
#include "platform/crypto/x25519.h"

#include <gtest/gtest.h>

#include "platform/crypto/random.h"
#include "platform/crypto/tests/hex.h"

namespace nimbrel::crypto {
namespace {

using testing::hex;
using testing::unhex_array;

X25519Secret secret(const char* text) { return X25519Secret(unhex_array<32>(text)); }

TEST(X25519, MatchesRfc7748Functions) {
  // Section 5.2; the second u has its top bit set, which must be ignored.
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  // The strings are little-endian, so the top bit of a u sits in its last byte: the second u ends
  // in 93, and with that bit dropped the byte counts as 13.
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const Case& c : cases) {
    auto shared = x25519_shared_secret(secret(c.scalar), unhex_array<32>(c.u));
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(hex(shared->view()), c.out);
  }
}

TEST(X25519, IteratedRfc7748) {
  ByteArray<32> k{}, u{};
  k[0] = 9;
  u[0] = 9;
  for (int i = 1; i <= 1000; ++i) {
    auto out = x25519_shared_secret(X25519Secret(k), u);
    ASSERT_TRUE(out.has_value());
    // u must take the old k before k is overwritten. Round 1 multiplies 9 by 9, round 2 uses that
    // result as k with u still 9, and round 3 is the first whose u is a computed value.
    u = k;
    std::copy(out->view().begin(), out->view().end(), k.begin());
    if (i == 1) {
      EXPECT_EQ(hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519, DiffieHellmanOfRfc7748) {
  const X25519Secret alice = secret("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  const X25519Secret bob = secret("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");
  EXPECT_EQ(hex(x25519_public_key(alice)),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(x25519_public_key(bob)),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(hex(x25519_shared_secret(alice, x25519_public_key(bob)).value().view()), shared);
  EXPECT_EQ(hex(x25519_shared_secret(bob, x25519_public_key(alice)).value().view()), shared);
}

TEST(X25519, RefusesSmallOrderPeerKeys) {
  // Clamping makes the scalar a multiple of 8, so a point whose order divides 8 goes to zero under
  // every secret; a random one will do.
  const X25519Secret own = random_secret<32>();
  const char* small_order[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",  // 0
      "0100000000000000000000000000000000000000000000000000000000000000",  // 1
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p, i.e. 0
  };
  for (const char* peer : small_order) {
    auto shared = x25519_shared_secret(own, unhex_array<32>(peer));
    ASSERT_FALSE(shared.has_value()) << peer;
    EXPECT_EQ(shared.error(), CryptoError::zero_shared_secret);
  }
}

}  // namespace
}  // namespace nimbrel::crypto
