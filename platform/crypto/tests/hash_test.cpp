/*
 * Checks SHA-256, SHA-512 and the two BLAKE2 hashes against published digests, both through the
 * one-shot functions and through hashers fed in pieces. The SHA-2 tests also cover long input in
 * uneven pieces and the state a hasher is left in after finalize and after a move.
 */
#include "platform/crypto/hash.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/tests/hex.h"

namespace nimbrel::crypto {
namespace {

using testing::hex;

// A null digest means the row has no expected value for that hash, and the test skips it. The two
// longer inputs, 56 and 112 bytes, are just too long for the padding and length to fit in the same
// block, so each needs a second one.
struct DigestCase {
  std::string input;
  const char* sha256;
  const char* sha512;
};

// FIPS 180-2 examples and the empty message.
const DigestCase kShaCases[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
     "63b931bd47417a81a538327af927da3e"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feeb"
     "bd454d4423643ce80e2a9ac94fa54ca49f"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", nullptr},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
     "qrsmnopqrstnopqrstu",
     nullptr,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b543"
     "3ac7d329eeb6dd26545e96e55b874be909"},
};

TEST(Sha2, MatchesFipsExamplesOneShotAndIncremental) {
  for (const DigestCase& c : kShaCases) {
    SCOPED_TRACE(c.input);
    if (c.sha256 != nullptr) {
      EXPECT_EQ(hex(sha256(as_bytes(c.input))), c.sha256);
      Sha256 hasher;
      // Feeds one byte per call, so the hasher has to gather whole blocks itself. The view points
      // at the loop variable and is good only during the call.
      for (char ch : c.input) hasher.update(as_bytes(std::string_view(&ch, 1)));
      EXPECT_EQ(hex(hasher.finalize()), c.sha256);
    }
    if (c.sha512 != nullptr) {
      EXPECT_EQ(hex(sha512(as_bytes(c.input))), c.sha512);
      Sha512 hasher;
      for (char ch : c.input) hasher.update(as_bytes(std::string_view(&ch, 1)));
      EXPECT_EQ(hex(hasher.finalize()), c.sha512);
    }
  }
}

TEST(Sha2, MillionAsFedInUnevenPieces) {
  const std::string block(997, 'a');
  Sha256 h256;
  Sha512 h512;
  std::size_t left = 1'000'000;
  while (left > 0) {
    // 997 divides neither block size, so the pieces drift across block edges. After 1003 full
    // pieces (999,991 bytes) the min cuts the last one to 9.
    const std::size_t n = std::min(left, block.size());
    h256.update(as_bytes(std::string_view(block).substr(0, n)));
    h512.update(as_bytes(std::string_view(block).substr(0, n)));
    left -= n;
  }
  EXPECT_EQ(hex(h256.finalize()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(hex(h512.finalize()),
            "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432c"
            "e577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
}

TEST(Sha2, FinalizeStartsTheHasherOver) {
  Sha256 hasher;
  hasher.update(as_bytes("garbage"));
  (void)hasher.finalize();
  // Gives the digest of abc alone only if finalize cleared the earlier input.
  EXPECT_EQ(hex(hasher.update(as_bytes("abc")).finalize()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The hasher was finalized just above, so the moved one must hold a fresh state and give the
  // digest of the empty message.
  Sha256 moved = std::move(hasher);
  EXPECT_EQ(hex(moved.finalize()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// RFC 7693 appendices A and B.
TEST(Blake2, AbcMatchesRfc7693) {
  EXPECT_EQ(hex(blake2b512(as_bytes("abc"))),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de"
            "4533cc9518d38aa8dbf1925ab92386edd4009923");
  EXPECT_EQ(hex(blake2s256(as_bytes("abc"))),
            "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
  Blake2b512 b;
  // The chained call must act on b itself, since finalize is called on b afterwards and must see
  // all three bytes.
  b.update(as_bytes("a")).update(as_bytes("bc"));
  EXPECT_EQ(b.finalize(), blake2b512(as_bytes("abc")));
  Blake2s256 s;
  s.update(as_bytes("ab")).update(as_bytes("c"));
  EXPECT_EQ(s.finalize(), blake2s256(as_bytes("abc")));
}

}  // namespace
}  // namespace nimbrel::crypto
