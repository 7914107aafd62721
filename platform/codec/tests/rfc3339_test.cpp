/*
 * Pins the reader and the writer of date-time text to fixed instants, including both ends of the
 * 64-bit nanosecond range. Reading is checked by count on success and by message text on refusal,
 * so the mapping from error to text is covered as well. Writing is checked against exact text,
 * which is then parsed again as a round trip. Each test builds its own table and shares only
 * `at_ns`.
 */
#include "platform/codec/rfc3339.h"

#include <gtest/gtest.h>

#include <limits>

namespace nimbrel::codec {
namespace {

using std::chrono::nanoseconds;

// Takes nanoseconds, not seconds, since the epoch; negative counts are instants before 1970.
UtcTime at_ns(std::int64_t ns) { return UtcTime{nanoseconds{ns}}; }

// An offset is subtracted to reach UTC. 23:59:59 on 29 February 2024 at -05:30 is 05:29:59 on 1
// March, and midnight on 1 March 2000 at +23:59 goes back to 00:01 on 29 February. The rows of
// 1677 and 2262 are the smallest and largest counts that fit.
TEST(Rfc3339, ReadsAndConvertsToUtc) {
  // Expected values from: date -u -d TEXT +%s%N (GNU coreutils).
  const std::pair<std::string_view, std::int64_t> cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-05-01T10:00:00+02:00", 1714550400000000000},
      {"2024-05-01t08:00:00z", 1714550400000000000},
      {"2024-05-01 08:00:00Z", 1714550400000000000},
      {"2024-05-01T08:00:00-00:00", 1714550400000000000},
      {"2024-05-01T08:00:00.5Z", 1714550400500000000},
      {"2024-02-29T23:59:59.123456789-05:30", 1709270999123456789},
      {"1999-12-31T23:59:59.1234567891999Z", 946684799123456789},  // digits past the ninth dropped
      {"2000-03-01T00:00:00+23:59", 951782460000000000},
      {"1969-12-31T23:59:59.5Z", -500000000},
      {"1677-09-21T00:12:43.145224192Z", std::numeric_limits<std::int64_t>::min()},
      {"2262-04-11T23:47:16.854775807Z", std::numeric_limits<std::int64_t>::max()},
      // A leap second reads as the second after 23:59:59 (GNU date and python refuse it).
      {"2016-12-31T23:59:60Z", 1483228800000000000},
  };
  for (auto [text, ns] : cases) {
    auto t = parse_rfc3339(text);
    // On failure the message is printed and the test ends, since the next line dereferences the
    // result.
    ASSERT_TRUE(t) << text << ": " << codec::message(t.error());
    EXPECT_EQ(t->time_since_epoch().count(), ns) << text;
  }
}

TEST(Rfc3339, RefusalsUseTheReaderTexts) {
  // Similar texts fail differently depending on where reading stops. After "+02" the text ends
  // where a colon is due, so it is premature; in "+0200" a "0" stands there, so it is invalid.
  // Years 0001 and 9999 have valid fields and fail only when seconds are scaled to nanoseconds,
  // while the two rows with nine-digit fractions miss the range by one nanosecond. The literal
  // with the minus sign is split in two because a hex escape would otherwise swallow the "02"
  // after it.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "premature end of input"},
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T10:00", "premature end of input"},
      {"2024-05-01T10:00:00", "premature end of input"},  // the zone is required
      {"2024-05-01T10:00:00.", "premature end of input"},
      {"2024-05-01T10:00:00+02", "premature end of input"},
      {"2024-05-01T10:00:00+02:0", "premature end of input"},
      {"2024-05-01X10:00:00Z", "input contains invalid characters"},
      {"2024-5-01T10:00:00Z", "input contains invalid characters"},
      {"2024/05/01T10:00:00Z", "input contains invalid characters"},
      {"2024-05-01T10:00:00.Z", "input contains invalid characters"},
      {"2024-05-01T10:00:00+0200", "input contains invalid characters"},
      {"2024-05-01T10:00:00 +02:00", "input contains invalid characters"},
      {"2024-05-01T10:00:00UTC", "input contains invalid characters"},
      {"2024-05-01T10:00:00\xe2\x88\x92"
       "02:00",
       "input contains invalid characters"},  // U+2212 minus sign
      {" 2024-05-01T10:00:00Z", "input contains invalid characters"},
      {"2024-13-01T00:00:00Z", "input is out of range"},
      {"2024-00-01T00:00:00Z", "input is out of range"},
      {"2024-05-32T00:00:00Z", "input is out of range"},
      {"2023-02-29T00:00:00Z", "input is out of range"},
      {"2024-04-31T00:00:00Z", "input is out of range"},
      {"2024-05-01T24:00:00Z", "input is out of range"},
      {"2024-05-01T10:60:00Z", "input is out of range"},
      {"2024-05-01T10:00:61Z", "input is out of range"},
      {"2024-05-01T10:00:00+24:00", "input is out of range"},
      {"2024-05-01T10:00:00+02:60", "input is out of range"},
      {"0001-01-01T00:00:00Z", "input is out of range"},
      {"9999-12-31T23:59:59Z", "input is out of range"},
      {"2262-04-11T23:47:16.854775808Z", "input is out of range"},
      {"1677-09-21T00:12:43.145224191Z", "input is out of range"},
      {"2024-05-01T10:00:00Zjunk", "trailing input"},
      {"2024-05-01T10:00:00+02:00 ", "trailing input"},
      // A field out of range is reported before what follows it is read.
      {"2024-13-01Tgarbage", "input is out of range"},
      // The day is checked against its month after the rest is read.
      {"2023-02-30T00:00:00Zx", "trailing input"},
  };
  // The binding named `message` hides the function of that name, so the call below has to be
  // qualified.
  for (auto [text, message] : cases) {
    auto t = parse_rfc3339(text);
    ASSERT_FALSE(t) << text;
    EXPECT_EQ(codec::message(t.error()), message) << text;
  }
}

TEST(Rfc3339, UtcNameOnlyWhenAsked) {
  for (std::string_view text : {"2024-05-01T08:00:00UTC", "2024-05-01 08:00:00utc", "2024-05-01T08:00:00uTc"}) {
    auto t = parse_rfc3339(text, Rfc3339Zones::offsets_or_utc_name);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(t->time_since_epoch().count(), 1714550400000000000);
    // The same text without the second argument is refused, as the default accepts only "Z" and
    // numeric offsets.
    EXPECT_FALSE(parse_rfc3339(text));
  }
  // "UT" is too short to match the name and does not start with a sign, so it is invalid rather
  // than premature.
  EXPECT_EQ(codec::message(parse_rfc3339("2024-05-01T08:00:00UT", Rfc3339Zones::offsets_or_utc_name).error()),
            "input contains invalid characters");
  // Here the name matches and is consumed, and the "x" after it is what gets reported.
  EXPECT_EQ(codec::message(parse_rfc3339("2024-05-01T08:00:00UTCx", Rfc3339Zones::offsets_or_utc_name).error()),
            "trailing input");
}

TEST(Rfc3339, WritesTheFractionAsAsked) {
  using F = FractionDigits;
  // The digit separator stands between the seconds and their nine digits of nanoseconds.
  const std::int64_t base = 1714550400'000000000;  // 2024-05-01T08:00:00Z, per date -u -d @1714550400
  struct Case {
    std::int64_t ns;
    F fraction;
    UtcSuffix suffix;
    std::string_view text;
  };
  // The shortest form picks among 0, 3, 6 and 9 digits, so a tenth of a second is written ".100",
  // not ".1". Fixed widths keep leading zeros: 5'000'000 ns at nine digits is ".005000000".
  const Case cases[] = {
      {0, F::shortest, UtcSuffix::z, "1970-01-01T00:00:00Z"},
      {base, F::shortest, UtcSuffix::z, "2024-05-01T08:00:00Z"},
      {base + 250'000'000, F::shortest, UtcSuffix::z, "2024-05-01T08:00:00.250Z"},
      {base + 123'456'000, F::shortest, UtcSuffix::z, "2024-05-01T08:00:00.123456Z"},
      {base + 1, F::shortest, UtcSuffix::z, "2024-05-01T08:00:00.000000001Z"},
      {base + 100'000'000, F::shortest, UtcSuffix::plus_zero, "2024-05-01T08:00:00.100+00:00"},
      {base, F::shortest, UtcSuffix::plus_zero, "2024-05-01T08:00:00+00:00"},
      {base + 999'999'999, F::none, UtcSuffix::z, "2024-05-01T08:00:00Z"},
      {base, F::milliseconds, UtcSuffix::z, "2024-05-01T08:00:00.000Z"},
      {base + 123'456'789, F::milliseconds, UtcSuffix::z, "2024-05-01T08:00:00.123Z"},
      {base + 123'456'789, F::microseconds, UtcSuffix::z, "2024-05-01T08:00:00.123456Z"},
      {base + 5'000'000, F::nanoseconds, UtcSuffix::z, "2024-05-01T08:00:00.005000000Z"},
      // Before the epoch the fraction counts forward from the whole second below.
      {-1, F::shortest, UtcSuffix::z, "1969-12-31T23:59:59.999999999Z"},
      {-1'000'000'000, F::none, UtcSuffix::z, "1969-12-31T23:59:59Z"},
      {std::numeric_limits<std::int64_t>::min(), F::shortest, UtcSuffix::z, "1677-09-21T00:12:43.145224192Z"},
      {std::numeric_limits<std::int64_t>::max(), F::shortest, UtcSuffix::z, "2262-04-11T23:47:16.854775807Z"},
  };
  for (const auto& c : cases) {
    auto text = format_rfc3339(at_ns(c.ns), c.fraction, c.suffix);
    EXPECT_EQ(text, c.text) << c.ns;
    // Every text must parse again with the default zones, the "+00:00" suffix included.
    auto back = parse_rfc3339(text);
    ASSERT_TRUE(back) << text;
    // Only these two forms keep the full fraction. With milliseconds, 123'456'789 is written as
    // ".123" and reads back as 123'000'000, so equality would not hold.
    if (c.fraction == F::shortest || c.fraction == F::nanoseconds) {
      EXPECT_EQ(*back, at_ns(c.ns)) << text;
    }
  }
}

// Holds because the fields have fixed widths, run from year to second and end in the same suffix.
// With the shortest fraction it would not: "00.500Z" sorts before "00Z", since "." comes before
// "Z" in ASCII, although it is the later time.
TEST(Rfc3339, TextsOfWholeSecondsSortInTimeOrder) {
  const std::int64_t times[] = {0, 951782460'000000000, 1714550400'000000000, 1714550401'000000000};
  // Comparing neighbours is enough, as string order is transitive; starting at 1 keeps `i - 1` in
  // range.
  for (std::size_t i = 1; i < std::size(times); ++i) {
    EXPECT_LT(format_rfc3339(at_ns(times[i - 1]), FractionDigits::none),
              format_rfc3339(at_ns(times[i]), FractionDigits::none));
  }
}

}  // namespace
}  // namespace nimbrel::codec
