/*
 * Checks the identifier's text, byte and integer forms against one another, and the base32
 * alphabet beneath them against known encodings. Most cases start from a fixed text, parse it and
 * compare the two 64-bit words or the text written back. Generated ids hold random bits, so only
 * their time part and their being distinct can be checked. The refusal table also fixes which
 * error wins when a text has two faults.
 */
#include "platform/codec/ulid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_set>

#include "platform/codec/crockford_base32.h"

namespace nimbrel::codec {
namespace {

TEST(Ulid, ReadsTheTextOfThePublishedExample) {
  // 01ARZ3NDEK is the published example time 1469922850259 ms.
  auto id = Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  ASSERT_TRUE(id);
  // The upper 48 bits, 0x01563e3ab5d3, are the time 1469922850259, and the last four digits, d676,
  // are the first 16 random bits. That is why `timestamp_ms` is this word shifted right by 16.
  EXPECT_EQ(id->high(), 0x01563e3ab5d3d676ULL);
  EXPECT_EQ(id->low(), 0x4c61efb99302bd5bULL);
  EXPECT_EQ(id->timestamp_ms(), 1469922850259ULL);
  EXPECT_EQ(id->to_string(), "01ARZ3NDEKTSV4RRFFQ69G5FAV");
}

TEST(Ulid, TextRoundTrips) {
  struct Case {
    std::string_view text;
    std::string_view canonical;
  };
  const Case cases[] = {
      {"01ARZ3NDEKTSV4RRFFQ69G5FAV", "01ARZ3NDEKTSV4RRFFQ69G5FAV"},
      {"01arz3ndektsv4rrffq69g5fav", "01ARZ3NDEKTSV4RRFFQ69G5FAV"},
      {"01ArZ3nDeKtSv4RrFfQ69G5fAv", "01ARZ3NDEKTSV4RRFFQ69G5FAV"},
      {"00000000000000000000000000", "00000000000000000000000000"},
      {"7ZZZZZZZZZZZZZZZZZZZZZZZZZ", "7ZZZZZZZZZZZZZZZZZZZZZZZZZ"},
      {"7zzzzzzzzzzzzzzzzzzzzzzzzz", "7ZZZZZZZZZZZZZZZZZZZZZZZZZ"},
  };
  for (const auto& c : cases) {
    auto id = Ulid::parse(c.text);
    ASSERT_TRUE(id) << c.text;
    EXPECT_EQ(id->to_string(), c.canonical) << c.text;
    // The byte form is checked through its own round trip, so both directions have to agree on the
    // byte order.
    EXPECT_EQ(Ulid::from_bytes(id->to_bytes()), *id);
  }
  // The leading 7 gives three one bits and the 25 Z digits give five each: 3 + 125 = 128, the
  // largest value that fits.
  EXPECT_EQ(*Ulid::parse("7ZZZZZZZZZZZZZZZZZZZZZZZZZ"), Ulid(~0ULL, ~0ULL));
}

TEST(Ulid, RefusalsCarryTheReaderText) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Rows four and later are all 26 bytes long, so they get past the length check. The last row has
  // both a first digit above 7 and a letter O; the character error is expected because `parse`
  // tests the range only after it has read every digit.
  const Case cases[] = {
      {"", "invalid length"},
      {"01ARZ3NDEKTSV4RRFFQ69G5FA", "invalid length"},    // 25
      {"01ARZ3NDEKTSV4RRFFQ69G5FAVX", "invalid length"},  // 27
      {"01ARZ3NDEKTSV4RRFFQ69G5FAI", "invalid character"},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAl", "invalid character"},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAO", "invalid character"},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAu", "invalid character"},
      {"01ARZ3NDEKTSV4RRFFQ69G5FA-", "invalid character"},
      {"01ARZ3NDEKTSV4RRFFQ69G5FA ", "invalid character"},
      {"01ARZ3NDEKTSV4RRFFQ69G5F\xc3\xa9", "invalid character"},  // 26 bytes, one non-ASCII letter
      // Above 7 the value needs more than 128 bits; it is refused, never truncated.
      {"80000000000000000000000000", "out of range"},
      {"ZZZZZZZZZZZZZZZZZZZZZZZZZZ", "out of range"},
      {"8ZZZZZZZZZZZZZZZZZZZZZZZZO", "invalid character"},
  };
  for (const auto& c : cases) {
    auto id = Ulid::parse(c.text);
    ASSERT_FALSE(id) << c.text;
    EXPECT_EQ(codec::message(id.error()), c.message) << c.text;
  }
}

TEST(Ulid, OrdersByValueLikeItsText) {
  std::vector<std::string> texts = {"01ARZ3NDEKTSV4RRFFQ69G5FAV", "00000000000000000000000001",
                                    "7ZZZZZZZZZZZZZZZZZZZZZZZZZ", "01ARZ3NDEKTSV4RRFFQ69G5FAW",
                                    "01ARZ3NDEK0000000000000000", "10000000000000000000000000"};
  std::vector<Ulid> ids;
  for (const auto& t : texts) ids.push_back(*Ulid::parse(t));
  // Plain byte order on the texts must match numeric order on the ids. This holds because the
  // canonical texts have equal length and the alphabet's characters rise in ASCII order, digits
  // before upper-case letters.
  std::sort(texts.begin(), texts.end());
  std::sort(ids.begin(), ids.end());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i].to_string(), texts[i]);
}

TEST(Ulid, GeneratedIdsCarryTheTimeAndDiffer) {
  using namespace std::chrono;
  auto at = sys_time<milliseconds>{milliseconds{1469922850259}};
  // Both ids share one time, so only the random tail can make them differ.
  auto a = Ulid::generate_at(at);
  auto b = Ulid::generate_at(at);
  EXPECT_EQ(a.timestamp_ms(), 1469922850259ULL);
  EXPECT_EQ(a.to_string().substr(0, 10), "01ARZ3NDEK");
  EXPECT_NE(a, b);  // 80 random bits

  std::unordered_set<Ulid> seen;
  // `insert` reports false for a value already present, so this exercises the hash and equality as
  // well as the generator.
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(Ulid::generate()).second);

  // One hour before the epoch is -3600000 ms, which must become 0 and not wrap to a huge unsigned
  // time.
  auto before_epoch = Ulid::generate_at(system_clock::time_point{} - hours{1});
  EXPECT_EQ(before_epoch.timestamp_ms(), 0u);
}

TEST(Ulid, FromPartsPlacesTimeAndRandomBits) {
  std::array<std::uint8_t, 10> random{0xff, 0xee, 1, 2, 3, 4, 5, 6, 7, 8};
  // The mask drops the leading FFFF and leaves a time of 1. Shifted left by 16 that is 0x10000,
  // and the random bytes ff and ee fill the 16 bits below it, giving 0x1ffee.
  auto id = Ulid::from_parts(0xFFFF'0000'0000'0001ULL, random);  // only 48 bits kept
  EXPECT_EQ(id.timestamp_ms(), 1u);
  EXPECT_EQ(id.high(), 0x0000'0000'0001'ffeeULL);
  EXPECT_EQ(id.low(), 0x0102030405060708ULL);
}

TEST(Ulid, IncrementStaysInTheSameMillisecond) {
  auto id = *Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  EXPECT_EQ(id.incremented()->to_string(), "01ARZ3NDEKTSV4RRFFQ69G5FAW");
  // Carry from the low word into the random bits of the high word.
  EXPECT_EQ(Ulid(0x10, ~0ULL).incremented(), Ulid(0x11, 0));
  // All 80 random bits set: no larger id in this millisecond.
  auto full = *Ulid::parse("01ARZ3NDEKZZZZZZZZZZZZZZZZ");
  EXPECT_FALSE(full.incremented());
  // Here the carry lands in random bits that are still zero, so the time stays 1 before and after.
  EXPECT_EQ(Ulid(0x1'0000, ~0ULL).incremented(), Ulid(0x1'0001, 0));
}

TEST(CrockfordBase32, MatchesBase32HexOfCoreutilsUnderTheAlphabetMapping) {
  // basenc --base32hex (RFC 4648 "extended hex" alphabet 0-9A-V) encodes the same bit
  // stream; mapping its alphabet onto Crockford's and dropping "=" gives our text.
  // Outputs of: printf ... | basenc --base32hex
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string_view base32hex;
  };
  // 'f' is 0x66, or 01100 110 in bits; padded with two zeros it gives digits 12 and 24, "CO" in
  // this alphabet and "CR" in Crockford's. The 20-byte row holds the values 0 to 31 in order, so
  // it covers the whole alphabet.
  const Case cases[] = {
      {{}, ""},
      {{'f'}, "CO======"},
      {{'f', 'o', 'o', 'b', 'a', 'r'}, "CPNMUOJ1E8======"},
      {{0xff, 0xff, 0xff, 0xff, 0xff}, "VVVVVVVV"},
      {{0x00, 0x44, 0x32, 0x14, 0xc7, 0x42, 0x54, 0xb6, 0x35, 0xcf, 0x84, 0x65, 0x3a, 0x56, 0xd7, 0xc6,
        0x75, 0xbe, 0x77, 0xdf},
       "0123456789ABCDEFGHIJKLMNOPQRSTUV"},
  };
  const std::string_view hex_alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  for (const auto& c : cases) {
    std::string expected;
    for (char ch : c.base32hex) {
      // The position in the hex alphabet is the five-bit value, which then indexes Crockford's
      // alphabet.
      if (ch != '=') expected.push_back(crockford_alphabet[hex_alphabet.find(ch)]);
    }
    EXPECT_EQ(encode_crockford_base32(c.bytes), expected) << c.base32hex;
  }
}

TEST(CrockfordBase32, DigitsOfEitherCaseWithoutAliases) {
  EXPECT_EQ(crockford_digit('0'), 0);
  EXPECT_EQ(crockford_digit('z'), 31);
  // 'h' is the last letter before the first gap in the alphabet, the one left by I.
  EXPECT_EQ(crockford_digit('h'), 17);
  for (char c : std::string_view("IiLlOoUu-=. ")) EXPECT_EQ(crockford_digit(c), -1) << c;
}

}  // namespace
}  // namespace nimbrel::codec
