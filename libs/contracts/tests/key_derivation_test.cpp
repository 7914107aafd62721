/*
 * Pins the key derivation and the label texts that feed it to fixed values. A seed and a label
 * give a secret, and that secret is the seed of an Ed25519 signing key. The expected values come
 * from a published vector and from another implementation, so a change in the algorithm, a label
 * or the order of its parts shows up as a different key.
 */
#include "libs/contracts/key_derivation.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/contracts/key_labels.h"
#include "platform/codec/hex.h"

namespace nimbrel::contracts {
namespace {

// The decoded value is dereferenced at once, so hex must be valid, with two digits for each byte.
crypto::ByteBuffer bytes_of(std::string_view hex) { return *codec::decode_hex(hex); }

constexpr std::string_view kServer = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
constexpr std::string_view kSeed = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// RFC 4231 test case 2: the derivation is plain HMAC-SHA256, seed as key, label as message.
TEST(KeyDerivation, IsHmacSha256KeyedWithTheSeed) {
  const auto jefe = crypto::as_bytes("Jefe");
  EXPECT_EQ(codec::encode_hex(derive_secret(jefe, "what do ya want for nothing?").view()),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// Secrets and public keys as python3's hmac and python3-cryptography's Ed25519 derive them.
TEST(KeyDerivation, SigningKeysAgreeWithPythonCryptography) {
  // Here secret is the derived seed of the signing key, and public_key is what Ed25519 makes of
  // that seed.
  struct Case {
    std::string seed_hex, label, secret, public_key;
  };
  // Profiles take two steps: the root seed and a numbered label give the profile's seed, which
  // then acts as the seed for the identity key. This is asserted first because a row below uses it
  // as input.
  const std::string profile0 = codec::encode_hex(derive_secret(bytes_of(kSeed), profile_seed_label(0)).view());
  ASSERT_EQ(profile0, "9546a49afa0ae2b15ba00c3f699dff5d39049941d6dd871b2800871dc192f00b");
  // The third row cuts the seed to 32 hex digits, which is 16 bytes.
  const Case cases[] = {
      {std::string(kSeed), device_key_label(kServer),
       "9fabf9145e7561296b4707b651a3fc3692adac5858ffe8747f40f9cf55f937b4",
       "ab988dd3e5c9034407179527ed0607afef19bdd1058a200876aef7f44f91969e"},
      {std::string(kSeed), server_identity_key_label(kServer),
       "e713bd5f0ec35ea59c9056b5b3acade6af926726913758282d8e0df1fb02a753",
       "c2bf9ed380d4fa6ce55547d7ec5c27c41856b537fe46f43f8dddb13f4b1fbb12"},
      // A seed of any length is taken as it is.
      {std::string(kSeed.substr(0, 32)), std::string(identity_key_label),
       "5f1b16888df45a97a13674bab0f4d047a1967105d88c05db8cf53c40490cd1fc",
       "d50256435c75ad081596da287365f1e3c762fa04277a4005978411bdae260a16"},
      {profile0, std::string(identity_key_label),
       "7dfd8cc75e481dfd789174ac237b2ce01aa6dd180baf75b6887702aad5a9a6e5",
       "9954481b879e794c8399a1f905eb869e60d10f15ee7231431ac73b41f3291c47"},
      {"66b40b7cc6a5ef9b3110bcd90f762e2c19dc60a3bded535cd97b735533bffc95", std::string(identity_key_label),
       "61bf54ece78b199101fa746f5c48551bb31b5e919fdbffb9418ed542d9d6ff5c",
       "1218a104d4c7030105fea9965620c0018ae31ad0d96726b2d82f76ea79dcbc56"},
  };
  // Row 4 holds the seed of profile 7 as a literal, and this line ties it to the root seed. The
  // index depends on the order of the rows, so a row added before it must move the index too.
  EXPECT_EQ(codec::encode_hex(derive_secret(bytes_of(kSeed), profile_seed_label(7)).view()), cases[4].seed_hex);
  for (const auto& c : cases) {
    // key.seed() gives the derived secret, not the seed that was passed in.
    const auto key = signing_key_from_seed(bytes_of(c.seed_hex), c.label);
    EXPECT_EQ(codec::encode_hex(key.seed().view()), c.secret) << c.label;
    EXPECT_EQ(codec::encode_hex(key.public_key()), c.public_key) << c.label;
  }
}

// The sizes count bytes. "nimbrel-login" with its newline is 14, the size of login_label, while
// "nimbrel-qr" is 10 without one, the size of qr_label.
TEST(KeyLabels, LengthsAndTextsThePeersCheck) {
  EXPECT_EQ(device_cert_label.size(), 19u);
  EXPECT_EQ(login_label.size(), 14u);
  EXPECT_EQ(rekey_label.size(), 14u);
  EXPECT_EQ(qr_label.size(), 10u);
  EXPECT_EQ(account_list_preamble.size(), 13u);
  EXPECT_EQ(link_seal_label.size(), 17u);

  // An empty field keeps its newline, so rekey_text("", "cHVi") has two in a row and the second
  // field stays on the third line.
  const std::pair<std::string, std::string_view> texts[] = {
      {device_key_label(kServer), "device01ARZ3NDEKTSV4RRFFQ69G5FAV"},
      {server_identity_key_label(kServer), "identity01ARZ3NDEKTSV4RRFFQ69G5FAV"},
      {profile_seed_label(0), "profile/0"},
      {profile_seed_label(12), "profile/12"},
      {link_secret_label("K7Q2", "ZXBo"), "link/K7Q2/ZXBo"},
      {login_text("n-1"), "nimbrel-login\nn-1"},
      {login_text(""), "nimbrel-login\n"},
      {rekey_text("u1", "cHVi"), "nimbrel-rekey\nu1\ncHVi"},
      {rekey_text("", "cHVi"), "nimbrel-rekey\n\ncHVi"},
      {qr_approval_text("ABCD"), "nimbrel-qr\nABCD"},
  };
  for (const auto& [built, expected] : texts) EXPECT_EQ(built, expected);
}

}  // namespace
}  // namespace nimbrel::contracts
