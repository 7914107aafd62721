/*
 * Checks three AEAD ciphers through one pair of helpers, seal and open, which turn an enum value
 * and raw bytes into the typed call for that cipher. A table of published vectors drives two
 * tests: one expects the exact published output and its reversal, the other alters one input at a
 * time and expects a refusal. A third test uses random keys and data to cover lengths that the
 * table does not have.
 */
#include "platform/crypto/aead.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/random.h"
#include "platform/crypto/tests/hex.h"

namespace nimbrel::crypto {
namespace {

using testing::hex;
using testing::unhex;

enum class Aead { chacha20_poly1305, xchacha20_poly1305, aes128_gcm };

// One entry point per algorithm so that every case below runs against all three.
ByteBuffer seal(Aead aead, ByteView key, ByteView nonce, ByteView plaintext, ByteView aad) {
  // A key of the wrong length makes value() fail, so a malformed table row cannot pass as a cipher
  // result.
  switch (aead) {
    case Aead::chacha20_poly1305:
      return chacha20_poly1305_seal(ChaCha20Poly1305Key::from(key).value(),
                                    testing::to_array<12>(nonce), plaintext, aad);
    case Aead::xchacha20_poly1305:
      return xchacha20_poly1305_seal(XChaCha20Poly1305Key::from(key).value(),
                                     testing::to_array<24>(nonce), plaintext, aad);
    case Aead::aes128_gcm:
      return aes128_gcm_seal(Aes128GcmKey::from(key).value(), testing::to_array<12>(nonce),
                             plaintext, aad);
  }
  // Reached only for a value outside the enum; the switch returns for all three enumerators.
  return {};
}

// Returns the cipher's own Result untouched, so that tests can tell a failed authentication from
// an input of impossible length.
Result<SecretBuffer, CryptoError> open(Aead aead, ByteView key, ByteView nonce, ByteView sealed,
                                       ByteView aad) {
  switch (aead) {
    case Aead::chacha20_poly1305:
      return chacha20_poly1305_open(ChaCha20Poly1305Key::from(key).value(),
                                    testing::to_array<12>(nonce), sealed, aad);
    case Aead::xchacha20_poly1305:
      return xchacha20_poly1305_open(XChaCha20Poly1305Key::from(key).value(),
                                     testing::to_array<24>(nonce), sealed, aad);
    case Aead::aes128_gcm:
      return aes128_gcm_open(Aes128GcmKey::from(key).value(), testing::to_array<12>(nonce),
                             sealed, aad);
  }
  return fail(CryptoError::invalid_length);
}

// The byte fields are hex text, decoded by the tests. The expected values are compared as text
// too, so their letter case must match what hex() prints.
struct AeadCase {
  const char* name;
  Aead aead;
  std::string key, nonce, plaintext, aad, sealed;  // sealed = ciphertext then tag
};

// Both table-driven tests loop over this, so a new row gets the tampering checks as well as the
// comparison.
const AeadCase kCases[] = {
    {"RFC 8439 2.8.2", Aead::chacha20_poly1305,
         "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f",
         "070000004041424344454647",
         "4c616469657320616e642047656e746c656d656e206f662074686520636c617373206f66202739393a2049662049"
         "20636f756c64206f6666657220796f75206f6e6c79206f6e652074697020666f7220746865206675747572652c20"
         "73756e73637265656e20776f756c642062652069742e",
         "50515253c0c1c2c3c4c5c6c7",
         "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92"
         "728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b"
         "4831d7bc3ff4def08e4b7a9de576d26586cec64b61161ae10b594f09e26a7e902ecbd0600691"},
    {"RFC 8439 A.5", Aead::chacha20_poly1305,
         "1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0",
         "000000000102030405060708",
         "496e7465726e65742d4472616674732061726520647261667420646f63756d656e74732076616c696420666f7220"
         "61206d6178696d756d206f6620736978206d6f6e74687320616e64206d617920626520757064617465642c207265"
         "706c616365642c206f72206f62736f6c65746564206279206f7468657220646f63756d656e747320617420616e79"
         "2074696d652e20497420697320696e617070726f70726961746520746f2075736520496e7465726e65742d447261"
         "667473206173207265666572656e6365206d6174657269616c206f7220746f2063697465207468656d206f746865"
         "72207468616e206173202fe2809c776f726b20696e2070726f67726573732e2fe2809d",
         "f33388860000000000004e91",
         "64a0861575861af460f062c79be643bd5e805cfd345cf389f108670ac76c8cb24c6cfc18755d43eea09ee94e382d"
         "26b0bdb7b73c321b0100d4f03b7f355894cf332f830e710b97ce98c8a84abd0b948114ad176e008d33bd60f982b1"
         "ff37c8559797a06ef4f0ef61c186324e2b3506383606907b6a7c02b0f9f6157b53c867e4b9166c767b804d46a59b"
         "5216cde7a4e99040c5a40433225ee282a1b0a06c523eaf4534d7f83fa1155b0047718cbc546a0d072b04b3564eea"
         "1b422273f548271a0bb2316053fa76991955ebd63159434ecebb4e466dae5a1073a6727627097a1049e617d91d36"
         "1094fa68f0ff77987130305beaba2eda04df997b714d6c6f2c29a6ad5cb4022b02709beead9d67890cbb22392336"
         "fea1851f38"},
    // draft-irtf-cfrg-xchacha-03, A.3.1.
    {"XChaCha20-Poly1305 draft A.3.1", Aead::xchacha20_poly1305,
     "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f",
     "404142434445464748494a4b4c4d4e4f5051525354555657",
     "4c616469657320616e642047656e746c656d656e206f662074686520636c617373206f66202739393a2049662049"
     "20636f756c64206f6666657220796f75206f6e6c79206f6e652074697020666f7220746865206675747572652c20"
     "73756e73637265656e20776f756c642062652069742e",
     "50515253c0c1c2c3c4c5c6c7",
     "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda"
     "7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565"
     "d3fff921f9664c97637da9768812f615c68b13b52ec0875924c1c7987947deafd8780acf49"},
    // NIST CAVP gcmEncryptExtIV128: the first case of four length classes.
    {"GCM empty", Aead::aes128_gcm, "11754cd72aec309bf52f7687212e8957", "3c819d9a9bed087615030b65",
     "", "", "250327c674aaf477aef2675748cf6971"},
    {"GCM aad only", Aead::aes128_gcm, "77be63708971c4e240d1cb79e8d77feb",
     "e0e00f19fed7ba0136a797f3", "", "7a43ec1d9c0a5a78a0b16533a6213cab",
     "209fcc8d3675ed938e9c7166709dd946"},
    {"GCM one block", Aead::aes128_gcm, "c939cc13397c1d37de6ae0e1cb7c423c",
     "b3d8cc017cbb89b39e0f67e2", "c3b3c41f113a31b73d9a5cd432103069",
     "24825602bd12a984e0092d3e448eda5f",
     "93fe7d9e9bfd10348a5606e5cafa73540032a1dc85f1c9786925a2e71d8272dd"},
    {"GCM partial blocks", Aead::aes128_gcm, "fe47fcce5fc32665d2ae399e4eec72ba",
     "5adb9609dbaeb58cbd6e7275",
     "7c0e88c88899a779228465074797cd4c2e1498d259b54390b85e3eef1c02df60e743f1b840382c4bccaf3bafb4ca"
     "8429bea063",
     "88319d6e1d3ffa5f987199166c8a9b56c2aeba5a",
     "98f4826f05a265e6dd2be82db241c0fbbbf9ffb1c173aa83964b7cf5393043736365253ddbc5db8778371495da76"
     "d269e5db3e291ef1982e4defedaa2249f898556b47"},
};

TEST(Aead, MatchesPublishedVectors) {
  for (const AeadCase& c : kCases) {
    // Adds the row's name to any failure reported inside this iteration.
    SCOPED_TRACE(c.name);
    const ByteBuffer key = unhex(c.key), nonce = unhex(c.nonce), plaintext = unhex(c.plaintext),
                     aad = unhex(c.aad);
    // An exact comparison is possible because the nonce is an input, which makes sealing
    // deterministic.
    EXPECT_EQ(hex(seal(c.aead, key, nonce, plaintext, aad)), c.sealed);
    // Opens the published bytes and not the output of seal, so a mistake shared by seal and open
    // cannot cancel itself out.
    auto opened = open(c.aead, key, nonce, unhex(c.sealed), aad);
    // ASSERT and not EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(hex(*opened), c.plaintext);
  }
}

// Each refusal below changes one thing and leaves the others valid, so a pass shows that this
// particular input is authenticated.
TEST(Aead, RefusesAnythingTampered) {
  for (const AeadCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const ByteBuffer key = unhex(c.key), nonce = unhex(c.nonce), aad = unhex(c.aad);
    const ByteBuffer sealed = unhex(c.sealed);
    // The ASSERT inside leaves just the lambda, so the remaining changes are still tried after one
    // fails; what names the change in the message.
    auto expect_refused = [&](ByteView k, ByteView n, ByteView s, ByteView a, const char* what) {
      auto opened = open(c.aead, k, n, s, a);
      ASSERT_FALSE(opened.has_value()) << what;
      EXPECT_EQ(opened.error(), CryptoError::authentication_failed) << what;
    };
    ByteBuffer bad = sealed;
    // The tag comes last, so this flips one bit of the tag.
    bad.back() ^= 0x80;
    expect_refused(key, nonce, bad, aad, "tag");
    // A row without plaintext seals to a bare tag, and its first byte would be tag and not
    // ciphertext.
    if (sealed.size() > aead_tag_size) {
      // Starts again from the intact bytes; otherwise the altered tag alone would explain the
      // refusal.
      bad = sealed;
      bad.front() ^= 0x01;
      expect_refused(key, nonce, bad, aad, "ciphertext");
    }
    ByteBuffer other_aad = aad;
    // Appending works for empty associated data too, where there is no byte to flip. It also shows
    // that a trailing zero byte is not mistaken for padding.
    other_aad.push_back(0);
    expect_refused(key, nonce, sealed, other_aad, "associated data");
    ByteBuffer other_nonce = nonce;
    other_nonce[0] ^= 1;
    expect_refused(key, other_nonce, sealed, aad, "nonce");
    ByteBuffer other_key = key;
    other_key[0] ^= 1;
    expect_refused(other_key, nonce, sealed, aad, "key");
    // The condition leaves at least a whole tag after the cut, so the refusal comes from
    // authentication and not from the length check. The 32 bytes of "GCM one block" become 31,
    // read as 15 of ciphertext and a tag window shifted by one.
    if (sealed.size() > aead_tag_size) {
      expect_refused(key, nonce, ByteView(sealed).first(sealed.size() - 1), aad, "truncated");
    }

    // One byte less than a tag cannot be a sealed message at all, and this must be reported as a
    // different error from tampering.
    auto short_input = open(c.aead, key, nonce, ByteView(sealed).first(aead_tag_size - 1), aad);
    ASSERT_FALSE(short_input.has_value());
    EXPECT_EQ(short_input.error(), CryptoError::invalid_length);
  }
}

TEST(Aead, RoundTripsRandomKeysAndSizes) {
  for (Aead aead : {Aead::chacha20_poly1305, Aead::xchacha20_poly1305, Aead::aes128_gcm}) {
    // These must match the sizes that the key types and to_array expect in the helpers: a 16-byte
    // key for AES-128, and a 24-byte nonce for XChaCha20.
    const std::size_t key_size = aead == Aead::aes128_gcm ? 16 : 32;
    const std::size_t nonce_size = aead == Aead::xchacha20_poly1305 ? 24 : 12;
    // The sizes sit on and around a 16-byte boundary, plus empty input and one of many blocks.
    for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 4096u}) {
      ByteBuffer key(key_size), nonce(nonce_size), plaintext(size);
      random_bytes(key);
      random_bytes(nonce);
      random_bytes(plaintext);
      const ByteBuffer sealed = seal(aead, key, nonce, plaintext, {});
      // Sealing adds the tag and no padding, so 17 bytes of plaintext give 17 plus the tag size.
      ASSERT_EQ(sealed.size(), size + aead_tag_size);
      auto opened = open(aead, key, nonce, sealed, {});
      ASSERT_TRUE(opened.has_value());
      // The form with four iterators also compares the lengths.
      EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plaintext.begin(), plaintext.end()));
    }
  }
}

}  // namespace
}  // namespace nimbrel::crypto
