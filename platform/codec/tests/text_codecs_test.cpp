// Hex and percent-encoding.
#include <gtest/gtest.h>

#include "platform/codec/hex.h"
#include "platform/codec/percent.h"

namespace nimbrel::codec {
namespace {

TEST(Hex, Rfc4648Base16VectorsAndCase) {
  // RFC 4648 section 10: BASE16("foobar") = "666F6F626172"; we write lower case.
  EXPECT_EQ(encode_hex(as_bytes("foobar")), "666f6f626172");
  EXPECT_EQ(encode_hex(as_bytes("")), "");
  // 0x00 and 0x0f show that a leading zero nibble is written out: each byte gives exactly two
  // digits, so four bytes give eight.
  EXPECT_EQ(encode_hex(Bytes{0x00, 0x0f, 0xf0, 0xff}), "000ff0ff");
  EXPECT_EQ(decode_hex("666F6F626172"), Bytes({'f', 'o', 'o', 'b', 'a', 'r'}));
  // Digits of both cases may be mixed within one string.
  EXPECT_EQ(decode_hex("666f6F626172"), Bytes({'f', 'o', 'o', 'b', 'a', 'r'}));
  EXPECT_EQ(decode_hex(""), Bytes{});
}

TEST(Hex, Refusals) {
  // All three characters are valid digits, so only the length can cause this refusal.
  EXPECT_EQ(decode_hex("abc").error(), HexError::odd_length);
  EXPECT_EQ(decode_hex("0g").error(), HexError::invalid_character);
  // The length is even here, so the leading space itself is refused rather than skipped.
  EXPECT_EQ(decode_hex(" 0").error(), HexError::invalid_character);
  EXPECT_TRUE(is_lower_hex("0123456789abcdef"));
  EXPECT_FALSE(is_lower_hex("0123456789ABCDEF"));
  EXPECT_FALSE(is_lower_hex("0x"));
}

TEST(Percent, QueryValues) {
  // The last row passes its length because a view built from the bare literal would end at the
  // first NUL and be empty.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a b/\xc3\xa9", "a%20b%2F%C3%A9"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a&b=c+d?e#f%", "a%26b%3Dc%2Bd%3Fe%23f%25"},
      {"user@host", "user%40host"},
      {"", ""},
      {std::string_view("\x00\xff", 2), "%00%FF"},
  };
  for (auto [plain, encoded] : cases) EXPECT_EQ(percent_encode(plain), encoded) << plain;
}

TEST(Percent, PathSegmentsStayOneSegment) {
  // Dots are escaped only when they make up the whole segment "." or "..". "@" stays as it is
  // here, while `percent_encode` turns it into %40.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"alice@01ARZ3NDEKTSV4RRFFQ69G5FAV", "alice@01ARZ3NDEKTSV4RRFFQ69G5FAV"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"...", "..."},
      {"../x", "..%2Fx"},
      {"a b", "a%20b"},
      {"", ""},
  };
  for (auto [plain, encoded] : cases) EXPECT_EQ(percent_encode_path_segment(plain), encoded) << plain;
}

TEST(Percent, Decoding) {
  EXPECT_EQ(percent_decode("%41%42"), "AB");
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  EXPECT_EQ(percent_decode("a+b", true), "a b");
  // An escaped plus stays a plus even in this mode, so plus signs must become spaces before or
  // during unescaping, not afterwards.
  EXPECT_EQ(percent_decode("%2B", true), "+");
  EXPECT_EQ(percent_decode("%e2%82%ac"), "\xe2\x82\xac");
  // The lenient decoder copies a malformed or cut-off escape through unchanged. The strict one
  // below returns no value for such input.
  for (std::string_view kept : {"%zz", "%4", "50%", "%4g1", "%"}) EXPECT_EQ(percent_decode(kept), kept);
  EXPECT_EQ(percent_decode("%FF"), "\xff");  // bytes; the caller decides about UTF-8

  EXPECT_EQ(percent_decode_strict("a%20b"), "a b");
  EXPECT_EQ(percent_decode_strict("a+b"), "a+b");
  EXPECT_FALSE(percent_decode_strict("50%"));
  EXPECT_FALSE(percent_decode_strict("%4g"));
  EXPECT_EQ(percent_decode_strict(percent_encode("x/\xc3\xa9 ?")), "x/\xc3\xa9 ?");
}

}  // namespace
}  // namespace nimbrel::codec
