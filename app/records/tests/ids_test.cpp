/*
 * Pins the id parsers, hash helpers, encoders and path segment check to literal expected values,
 * so a change in any of these text forms fails here. Refusals are compared as whole errors,
 * message included. The tests share no state, so each can run alone.
 */
#include "app/records/ids.h"

#include <gtest/gtest.h>

#include <numeric>

namespace nimbrel::app {
namespace {

// Both parsers give the canonical upper case whatever the input's case. The 26 characters carry 5
// bits each, 130 in all for a 128-bit value, so 7 followed by 25 Zs is the largest id there is.
TEST(Ids, VaultAndRecordIdsReadInEitherCase) {
  const auto upper = parse_vault_id("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  const auto lower = parse_vault_id("01arz3ndektsv4rrffq69g5fav");
  ASSERT_TRUE(upper);
  ASSERT_TRUE(lower);
  EXPECT_EQ(*upper, *lower);
  EXPECT_EQ(upper->to_string(), "01ARZ3NDEKTSV4RRFFQ69G5FAV");
  EXPECT_EQ(parse_id("01arz3ndektsv4rrffq69g5fav", "message"), "01ARZ3NDEKTSV4RRFFQ69G5FAV");
  EXPECT_EQ(parse_id("7ZZZZZZZZZZZZZZZZZZZZZZZZZ", "message"), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
}

TEST(Ids, RefusalsQuoteTheWholeInput) {
  const std::string refused[] = {
      "01ARZ3NDEKTSV4RRFFQ69G5FA",    // 25
      "01ARZ3NDEKTSV4RRFFQ69G5FAVX",  // 27
      "01ARZ3NDEKTSV4RRFFQ69G5FAI", "01ARZ3NDEKTSV4RRFFQ69G5FAL", "01ARZ3NDEKTSV4RRFFQ69G5FAO",
      "01ARZ3NDEKTSV4RRFFQ69G5FAu", "01ARZ3NDEKTSV4RRFFQ69G5FA-", "01ARZ3NDEKTSV4RRFFQ69G5F\xC3\xA9",
      "",
      // A first character above 7 would need more than 128 bits: refused, never truncated.
      "81ARZ3NDEKTSV4RRFFQ69G5FAV", "ZZZZZZZZZZZZZZZZZZZZZZZZZZ",
  };
  // I, L, O and U are outside the Crockford alphabet. The entry ending in C3 A9 is 26 bytes long,
  // so a length check on bytes lets it through and the alphabet has to refuse it.
  for (const std::string& text : refused) {
    EXPECT_EQ(parse_vault_id(text), fail(ShellError::bad_request("not a vault id: " + text))) << text;
    EXPECT_EQ(parse_id(text, "message"), fail(ShellError::bad_request("not a message id: " + text))) << text;
  }
}

TEST(Ids, HexHashIsBlake3InLowerCaseHex) {
  // Digests from b3sum; the last input is 0, 1, ..., 250, 0, 1, ... (1025 bytes, two chunks).
  std::vector<std::uint8_t> long_input(1025);
  // 251 is prime, so the pattern does not line up with BLAKE3's 64-byte blocks or 1024-byte
  // chunks, and mixing up two of them would show in the digest.
  for (std::size_t i = 0; i < long_input.size(); ++i) long_input[i] = static_cast<std::uint8_t>(i % 251);
  EXPECT_EQ(hex_hash({}), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(hex_hash(codec::as_bytes("abc")), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
  EXPECT_EQ(hex_hash(long_input), "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444");
}

TEST(Ids, IdentityTagAndFingerprint) {
  // BLAKE3 of the bytes 0..31 (b3sum) begins e5 28 e9: its top 20 bits in Crockford base32.
  std::array<std::uint8_t, 32> key{};
  std::iota(key.begin(), key.end(), 0);
  // The bits 11100 10100 10100 01110 are 28, 20, 20 and 14, which Crockford base32 writes as W, M,
  // M, E.
  EXPECT_EQ(identity_tag(key), "WMME");

  const std::string abc = "abc";
  // The first eight bytes of the SHA-256 digest in hex, unlike hex_hash, which gives a whole
  // BLAKE3 digest.
  EXPECT_EQ(fingerprint(codec::as_bytes(abc)), "ba7816bf8f01cfea");
  EXPECT_EQ(fingerprint({}), "e3b0c44298fc1c14");
}

TEST(Ids, Base64urlAndPercentEncoding) {
  const std::string seed = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";  // bytes 0..31
  const auto bytes = decode_base64url(seed);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 32u);
  EXPECT_EQ((*bytes)[31], 31);
  EXPECT_EQ(decode_base64url("-_8"), (codec::Bytes{0xfb, 0xff}));
  // Padding, the standard alphabet, bits past the data, a lone character, white space.
  for (const char* text : {"YQ==", "YQ=", "+/8", "/_8", "YR", "Y", "a b"}) {
    // In "YR" the R is 010001, which leaves 0001 after the one whole byte; the Q of "YQ" leaves
    // 0000 and passes below.
    EXPECT_EQ(decode_base64url(text), fail(ShellError::bad_request("not base64url"))) << text;
  }
  EXPECT_EQ(decode_base64url("YQ"), codec::Bytes{'a'});

  // Escaping works on UTF-8 bytes, so one accented letter becomes two escapes, and a slash is
  // escaped too.
  EXPECT_EQ(percent_encode("a b/\xC3\xA9"), "a%20b%2F%C3%A9");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("?&=+%"), "%3F%26%3D%2B%25");
  EXPECT_EQ(default_capture_mode(), "link");
}

TEST(CheckPathSegment, AdmitsOnlyWhatAPathSegmentHoldsUnencoded) {
  const std::string longest(128, 'a');
  // The length limit is 128 inclusive. Just "." and ".." are refused as names, so three dots or
  // dots inside a name pass.
  for (const std::string& good : {longest, std::string("..."), std::string("a..b"), std::string("Az09-.@_")}) {
    EXPECT_EQ(check_path_segment("job name", good), good);
  }
  for (const std::string& bad : {longest + "a", std::string(""), std::string("."), std::string(".."),
                                std::string("a b"), std::string("a/b"), std::string("50%"), std::string("caf\u00e9")}) {
    EXPECT_EQ(check_path_segment("job name", bad),
              fail(ShellError::bad_request("not a valid job name: " + bad)));
  }
}

}  // namespace
}  // namespace nimbrel::app
