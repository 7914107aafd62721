/*
 * Checks HMAC and HKDF, each with SHA-256 and SHA-512, against the RFC tables and reference
 * values, then checks edge cases of key and output length. The tables hold their inputs as hex
 * text, partly built by repeat and range_hex while the program starts, and the tests decode them
 * with unhex just before use. HKDF is tested first as separate extract and expand steps, then as
 * the single call that joins them.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/hkdf.h"
#include "platform/crypto/hmac.h"
#include "platform/crypto/tests/hex.h"

namespace nimbrel::crypto {
namespace {

using testing::hex;
using testing::unhex;

// Repeats the text, not the byte: "0b" taken 20 times gives 40 characters, which unhex turns into
// 20 bytes.
std::string repeat(std::string_view hex_byte, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += hex_byte;
  return out;
}

// Key and message are hex, and one pair serves both hashes. The 131-byte keys in cases 6 and 7 are
// longer than the block of either hash (64 and 128 bytes), so HMAC has to hash them down before
// use.
struct HmacCase {
  const char* name;
  std::string key;
  std::string message;
  const char* sha256;
  const char* sha512;
};

// RFC 4231 test cases 1-4, 6 and 7 (case 5 is about truncated output, which we do not offer).
const HmacCase kHmacCases[] = {
    {"case 1", repeat("0b", 20), "4869205468657265",
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4"
     "e4be9d914eeb61f1702e696c203a126854"},
    {"case 2", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6"
     "fdcaeab1a34d4a6b4b636e070a38bce737"},
    {"case 3", repeat("aa", 20), repeat("dd", 50),
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
     "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c8"
     "07b946a337bee8942674278859e13292fb"},
    {"case 4", "0102030405060708090a0b0c0d0e0f10111213141516171819", repeat("cd", 50),
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
     "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc57880"
     "63a5f19741120c4f2de2adebeb10a298dd"},
    {"case 6", repeat("aa", 131),
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b"
     "6579204669727374",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
     "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e"
     "5295e64f73f63f0aec8b915a985d786598"},
    {"case 7", repeat("aa", 131),
     "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a6520"
     "6b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579"
     "206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d"
     "414320616c676f726974686d2e",
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
     "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de"
     "15134676fb6de0446065c97440fa8c6a58"},
};

TEST(Hmac, MatchesRfc4231) {
  for (const HmacCase& c : kHmacCases) {
    SCOPED_TRACE(c.name);
    // Table text has to be decoded first; passing its characters as bytes would give a key twice
    // as long and a different MAC.
    const ByteBuffer key = unhex(c.key);
    const ByteBuffer message = unhex(c.message);
    EXPECT_EQ(hex(hmac_sha256(key, message).view()), c.sha256);
    EXPECT_EQ(hex(hmac_sha512(key, message).view()), c.sha512);
  }
}

TEST(Hmac, EmptyKeyEqualsZeroKey) {
  // HMAC pads short keys with zeros; an empty key must not be mistaken for "no key".
  const ByteArray<32> zeros{};
  // Both keys are padded to the same 64-byte block of zeros, so the two MACs must be equal.
  EXPECT_EQ(hex(hmac_sha256({}, as_bytes("seed")).view()),
            hex(hmac_sha256(zeros, as_bytes("seed")).view()));
}

// Inputs are hex, length is the number of output bytes, and the flag picks the hash. The lengths
// make expand join and cut blocks: with SHA-256, 42 bytes are one block of 32 and 10 of the next,
// and 82 are 32 + 32 + 18. With SHA-512, 42 bytes fit in one block and 82 need 64 + 18.
struct HkdfCase {
  const char* name;
  bool sha512;
  std::string ikm, salt, info;
  std::size_t length;
  const char* prk;  // null where the source gives none
  const char* okm;
};

// Both ends are included, so 0x00 to 0x0c gives 13 bytes.
std::string range_hex(int first, int last) {
  std::string out;
  // The counter is an int because some ranges end at 0xff: a one-byte counter would wrap to 0 and
  // never pass the end.
  for (int b = first; b <= last; ++b) out += hex(ByteArray<1>{static_cast<std::uint8_t>(b)});
  return out;
}

// RFC 5869 A.1-A.3 for SHA-256; the same inputs under SHA-512 as python3-cryptography
// (OpenSSL underneath, independent of this code path) derives them.
const HkdfCase kHkdfCases[] = {
    {"rfc 5869 A.1", false, repeat("0b", 22), range_hex(0x00, 0x0c), range_hex(0xf0, 0xf9), 42,
     "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
     "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
    {"rfc 5869 A.2", false, range_hex(0x00, 0x4f), range_hex(0x60, 0xaf), range_hex(0xb0, 0xff), 82,
     "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
     "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e"
     "09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
    {"rfc 5869 A.3", false, repeat("0b", 22), "", "", 42,
     "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    {"sha512 A.1 inputs", true, repeat("0b", 22), range_hex(0x00, 0x0c), range_hex(0xf0, 0xf9), 42,
     "665799823737ded04a88e47e54a5890bb2c3d247c7a4254a8e61350723590a26c36238127d8661b88cf80ef802d57e"
     "2f7cebcf1e00e083848be19929c61b4237",
     "832390086cda71fb47625bb5ceb168e4c8e26a1a16ed34d9fc7fe92c1481579338da362cb8d9f925d7cb"},
    {"sha512 A.2 inputs", true, range_hex(0x00, 0x4f), range_hex(0x60, 0xaf), range_hex(0xb0, 0xff),
     82, nullptr,
     "ce6c97192805b346e6161e821ed165673b84f400a2b514b2fe23d84cd189ddf1b695b48cbd1c8388441137b3ce28f1"
     "6aa64ba33ba466b24df6cfcb021ecff235f6a2056ce3af1de44d572097a8505d9e7a93"},
    {"sha512 A.3 inputs", true, repeat("0b", 22), "", "", 42, nullptr,
     "f5fa02b18298a72a8c23898a8703472c6eb179dc204c03425c970e3b164bf90fff22d04836d0e2343bac"},
};

TEST(Hkdf, ExtractAndExpandMatchReferences) {
  for (const HkdfCase& c : kHkdfCases) {
    SCOPED_TRACE(c.name);
    const ByteBuffer ikm = unhex(c.ikm), salt = unhex(c.salt), info = unhex(c.info);
    std::string prk, okm;
    if (c.sha512) {
      // Extract takes the salt before the input key, while the table lists them the other way
      // round. Both are plain byte buffers, so a swap would compile and show only as a wrong
      // result.
      const SecretArray<64> key = hkdf_extract_sha512(salt, ikm);
      prk = hex(key.view());
      okm = hex(hkdf_expand_sha512(key.view(), info, c.length).value());
    } else {
      // The extracted key is as long as the hash output, 32 bytes here and 64 in the other branch,
      // which is why the branches cannot share one variable.
      const SecretArray<32> key = hkdf_extract_sha256(salt, ikm);
      prk = hex(key.view());
      okm = hex(hkdf_expand_sha256(key.view(), info, c.length).value());
    }
    // Rows without an intermediate key are still checked through the final output, which is
    // derived from it.
    if (c.prk != nullptr) {
      EXPECT_EQ(prk, c.prk);
    }
    EXPECT_EQ(okm, c.okm);
  }
}

TEST(Hkdf, FixedSizeFormIsExtractThenExpand) {
  const ByteBuffer ikm = unhex(repeat("0b", 22));
  const std::string okm =
      "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8";
  EXPECT_EQ(hex(hkdf_sha256<42>({}, ikm, {}).view()), okm);
  // Asking for less gives a prefix of the same stream, as the length does not enter the
  // derivation: 32 bytes are the first 64 hex digits of the 42-byte result.
  EXPECT_EQ(hex(hkdf_sha256<32>({}, ikm, {}).view()), okm.substr(0, 64));
  EXPECT_EQ(hex(hkdf_sha512<42>({}, ikm, {}).view()),
            "f5fa02b18298a72a8c23898a8703472c6eb179dc204c03425c970e3b164bf90fff22d04836d0e2343bac");
}

// Expand numbers its blocks with a single byte starting at 1, so 255 blocks is the limit: 8160
// bytes for SHA-256 and 16320 for SHA-512. The limit itself must work and one byte more must
// return an error.
TEST(Hkdf, ExpandRefusesMoreThan255Blocks) {
  const ByteArray<32> prk{};
  EXPECT_EQ(hkdf_expand_sha256(prk, {}, 255 * 32).value().size(), 255u * 32);
  EXPECT_EQ(hkdf_expand_sha256(prk, {}, 255 * 32 + 1).error(), CryptoError::output_too_long);
  EXPECT_EQ(hkdf_expand_sha512(prk, {}, 255 * 64 + 1).error(), CryptoError::output_too_long);
  // A length of zero is a success with an empty result, not an error.
  EXPECT_TRUE(hkdf_expand_sha256(prk, {}, 0).value().empty());
}

}  // namespace
}  // namespace nimbrel::crypto
