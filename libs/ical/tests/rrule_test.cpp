#include "libs/ical/rrule.h"

#include <gtest/gtest.h>

#include "libs/ical/tests/test_times.h"

namespace nimbrel::ical {
namespace {

using fixtures::at;

std::string outcome(std::string_view value) {
  const auto r = parse_rrule(value);
  return r ? "ok" : r.error().message();
}

TEST(ParseRrule, DefaultsAndLenience) {
  const auto weekly = parse_rrule("FREQ=WEEKLY");
  ASSERT_TRUE(weekly);
  Rrule expected;
  expected.freq = Frequency::weekly;
  EXPECT_EQ(*weekly, expected);

  const auto mixed = parse_rrule("freq=daily;Interval=2;byday=mo,we");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->interval, 2u);
  EXPECT_EQ(mixed->by_day, (std::vector<WeekdayNum>{{{}, Weekday::monday}, {{}, Weekday::wednesday}}));

  for (std::string_view ok : {" FREQ = DAILY ; COUNT = 3 ;", "FREQ=DAILY;;COUNT=3", "FREQ=DAILY;=5",
                              "FREQ=DAILY;X-FOO=1;EXDATE=1", "FREQ=DAILY;COUNT=0", "FREQ=DAILY;INTERVAL=+3",
                              "FREQ=SECONDLY;BYSECOND=60", "FREQ=MONTHLY;BYMONTHDAY=-31", "FREQ=YEARLY;BYDAY=60MO"})
    EXPECT_EQ(outcome(ok), "ok") << ok;

  const auto byday = parse_rrule("FREQ=WEEKLY;BYDAY=1MO,-1FR,+2TU,SU;BYDAY=++1MO;BYMONTH=1;BYMONTH=2;INTERVAL=+3");
  ASSERT_TRUE(byday);
  EXPECT_EQ(byday->by_day, (std::vector<WeekdayNum>{{1, Weekday::monday}, {-1, Weekday::friday},
                                                    {2, Weekday::tuesday}, {{}, Weekday::sunday}, {1, Weekday::monday}}));
  EXPECT_EQ(byday->by_month, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(byday->interval, 3u);

  const auto until = [](std::string_view v) { return parse_rrule(v)->until->kind; };
  EXPECT_EQ(until("FREQ=DAILY;UNTIL=20250131"), DateValue::Kind::date);
  EXPECT_EQ(until("FREQ=DAILY;UNTIL=20250131T120000Z"), DateValue::Kind::utc);
  EXPECT_EQ(until("FREQ=DAILY;UNTIL=20250131T1200"), DateValue::Kind::floating);
  EXPECT_EQ(parse_rrule("FREQ=DAILY;COUNT=0")->count, 0u);
}

TEST(ParseRrule, RefusalsQuoteTheValueAsGiven) {
  struct Case {
    std::string_view value, reason;
  } const cases[] = {
      {"FREQ=DAILY; ;COUNT=2", "part without '='"},
      {"FREQ=DAILY;COUNT", "part without '='"},
      {"COUNT=3;BYMONTH=13", "no FREQ"},
      {"FREQ=DAILY;BYMONTH=13", "value out of range"},
      {"FREQ=DAILY;BYMONTH=-1", "bad BYMONTH"},
      {"FREQ=", "unknown FREQ"},
      {"FREQ=FORTNIGHTLY", "unknown FREQ"},
      {"FREQ=DAILY;INTERVAL=0", "INTERVAL 0"},
      {"FREQ=DAILY;INTERVAL=-1", "bad INTERVAL"},
      {"FREQ=DAILY;INTERVAL=+", "bad INTERVAL"},
      {"FREQ=DAILY;COUNT=4294967296", "bad COUNT"},
      {"FREQ=DAILY;COUNT=1 2", "bad COUNT"},
      {"FREQ=WEEKLY;BYDAY=0MO", "BYDAY ordinal 0"},
      {"FREQ=WEEKLY;BYDAY=MO,", "bad BYDAY"},
      {"FREQ=WEEKLY;BYDAY=M", "bad BYDAY"},
      {"FREQ=WEEKLY;BYDAY=-MO", "bad BYDAY"},
      {"FREQ=WEEKLY;BYDAY=1\xc3\xa9", "bad BYDAY"},
      {"FREQ=SECONDLY;BYSECOND=61", "value out of range"},
      {"FREQ=MONTHLY;BYMONTHDAY=0", "value out of range"},
      {"FREQ=MONTHLY;BYMONTHDAY=32", "value out of range"},
      {"FREQ=MONTHLY;BYSETPOS=-2147483648", "value out of range"},
      {"FREQ=DAILY;BYHOUR=1,,2", "bad BYHOUR"},
      {"FREQ=DAILY;BYHOUR=", "bad BYHOUR"},
      {"FREQ=DAILY;UNTIL=2025-01-31", "bad UNTIL"},
      {"FREQ=DAILY;WKST=MON", "bad WKST"},
      {"FREQ=DAILY;BYMONTH=1;BYMONTH=x", "bad BYMONTH"},
      {"FREQ=DAILY;X-A=1\r\nATTENDEE:mailto:x", "control character"},
      {"FREQ=DAILY\n", "control character"},
      {" FREQ=DAILY;COUNT=x ", "bad COUNT"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(c.value), "value: RRULE " + std::string(c.reason) + ": " + std::string(c.value)) << c.value;
}

std::vector<std::string> expand(std::string_view rule, DateTime start, std::size_t take = 6,
                                DateTime horizon = at(2100, 1, 1), std::optional<DateTime> until = {}) {
  const auto parsed = parse_rrule(rule);
  EXPECT_TRUE(parsed) << rule;
  std::vector<std::string> out;
  for (const auto& t : expand_rrule(*parsed, start, until, horizon)) {
    if (out.size() == take) break;
    out.push_back(t.seconds == 0 ? format_extended_date(t.days) : format_extended_date_time(t));
  }
  return out;
}

using Texts = std::vector<std::string>;

TEST(ExpandRrule, DatesFromTheRules) {
  struct Case {
    std::string_view rule;
    DateTime start;
    Texts expected;
  } const cases[] = {
      {"FREQ=DAILY;COUNT=3", at(2025, 1, 6, 9), {"2025-01-06T09:00:00", "2025-01-07T09:00:00", "2025-01-08T09:00:00"}},
      {"FREQ=DAILY;COUNT=1", at(2025, 1, 6), {"2025-01-06"}},
      {"FREQ=DAILY;COUNT=0", at(2025, 1, 6), {"2025-01-06"}},
      {"FREQ=MONTHLY;COUNT=4", at(2025, 1, 31), {"2025-01-31", "2025-03-31", "2025-05-31", "2025-07-31"}},
      {"FREQ=YEARLY;COUNT=2", at(2024, 2, 29), {"2024-02-29", "2028-02-29"}},
      {"FREQ=WEEKLY;BYDAY=MO,FR;COUNT=4", at(2025, 1, 1), {"2025-01-01", "2025-01-03", "2025-01-06", "2025-01-10"}},
      {"FREQ=WEEKLY;INTERVAL=2;WKST=SU;BYDAY=TU,SU;COUNT=4", at(1997, 8, 5),
       {"1997-08-05", "1997-08-17", "1997-08-19", "1997-08-31"}},
      {"FREQ=MONTHLY;BYDAY=-1FR;COUNT=3", at(2025, 1, 31), {"2025-01-31", "2025-02-28", "2025-03-28"}},
      {"FREQ=MONTHLY;BYDAY=FR;BYSETPOS=-1;COUNT=3", at(2025, 1, 31), {"2025-01-31", "2025-02-28", "2025-03-28"}},
      {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=3", at(2025, 1, 31), {"2025-01-31", "2025-02-28", "2025-03-31"}},
      {"FREQ=MONTHLY;BYMONTHDAY=13;BYDAY=FR;COUNT=3", at(2024, 9, 13), {"2024-09-13", "2024-12-13", "2025-06-13"}},
      {"FREQ=YEARLY;BYDAY=20MO;COUNT=3", at(1997, 5, 19), {"1997-05-19", "1998-05-18", "1999-05-17"}},
      {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU;COUNT=3", at(2024, 3, 31), {"2024-03-31", "2025-03-30", "2026-03-29"}},
      {"FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO;COUNT=3", at(2024, 12, 30), {"2024-12-30", "2025-12-29", "2027-01-04"}},
      {"FREQ=YEARLY;BYWEEKNO=53;COUNT=3", at(2020, 12, 28), {"2020-12-28", "2026-12-28", "2032-12-27"}},
      {"FREQ=YEARLY;BYYEARDAY=366;COUNT=3", at(2024, 12, 31), {"2024-12-31", "2028-12-31", "2032-12-31"}},
      {"FREQ=YEARLY;BYYEARDAY=-1;COUNT=3", at(2025, 12, 31), {"2025-12-31", "2026-12-31", "2027-12-31"}},
      {"FREQ=DAILY;BYHOUR=9,17;BYMINUTE=0,30;COUNT=5", at(2025, 1, 6, 9, 0, 7),
       {"2025-01-06T09:00:07", "2025-01-06T09:30:07", "2025-01-06T17:00:07", "2025-01-06T17:30:07", "2025-01-07T09:00:07"}},
      {"FREQ=MINUTELY;BYSECOND=60;COUNT=3", at(2025, 1, 6, 9), {"2025-01-06T09:00:00", "2025-01-06T09:00:59", "2025-01-06T09:01:59"}},
      {"FREQ=HOURLY;INTERVAL=5;BYMINUTE=10;COUNT=3", at(2025, 1, 6, 22), {"2025-01-06T22:00:00", "2025-01-06T22:10:00", "2025-01-07T03:10:00"}},
      {"FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30", at(2025, 1, 6), {"2025-01-06"}},
      // The candidates before DTSTART still count for BYSETPOS.
      {"FREQ=MONTHLY;BYMONTHDAY=1,15;BYSETPOS=1;COUNT=3", at(2025, 1, 10), {"2025-01-10", "2025-02-01", "2025-03-01"}},
  };
  for (const auto& c : cases) EXPECT_EQ(expand(c.rule, c.start), c.expected) << c.rule;
}

TEST(ExpandRrule, BoundsAndCaps) {
  // UNTIL is inclusive; before DTSTART it empties the list.
  EXPECT_EQ(expand("FREQ=DAILY", at(2025, 1, 1, 9), 9, at(2100, 1, 1), at(2025, 1, 3, 9)),
            (Texts{"2025-01-01T09:00:00", "2025-01-02T09:00:00", "2025-01-03T09:00:00"}));
  EXPECT_EQ(expand("FREQ=DAILY", at(2025, 1, 1, 9), 9, at(2100, 1, 1), at(2025, 1, 3, 8, 59, 59)),
            (Texts{"2025-01-01T09:00:00", "2025-01-02T09:00:00"}));
  EXPECT_EQ(expand("FREQ=DAILY", at(2025, 1, 1, 9), 9, at(2100, 1, 1), at(2024, 1, 1)), Texts{});
  // DTSTART past the horizon stands alone; the horizon ends the walk.
  EXPECT_EQ(expand("FREQ=DAILY", at(2025, 1, 1), 9, at(2024, 1, 1)), Texts{"2025-01-01"});
  EXPECT_EQ(expand("FREQ=DAILY", at(2025, 1, 1), 9, at(2025, 1, 2, 12)), (Texts{"2025-01-01", "2025-01-02"}));

  const auto daily = *parse_rrule("FREQ=DAILY");
  const auto forty_years = expand_rrule(daily, at(1985, 1, 1), {}, at(2025, 6, 1));
  ASSERT_EQ(forty_years.size(), rrule_instance_cap);
  EXPECT_LT(forty_years.back(), at(2013, 1, 1));

  const auto secondly = expand_rrule(*parse_rrule("FREQ=SECONDLY"), at(2025, 1, 1), {}, at(9999, 1, 1));
  ASSERT_EQ(secondly.size(), rrule_instance_cap);
  EXPECT_EQ(secondly.back(), at(2025, 1, 1, 2, 46, 39));

  // Rules that never match, or whose periods leave the years 0000-9999, end without failing.
  EXPECT_EQ(expand_rrule(*parse_rrule("FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30"), at(2025, 1, 1), {}, at(9999, 12, 31)).size(), 1u);
  EXPECT_EQ(expand("FREQ=YEARLY;INTERVAL=4294967295", at(2024, 2, 29), 9, at(9999, 12, 31)), Texts{"2024-02-29"});
  EXPECT_EQ(expand("FREQ=SECONDLY;INTERVAL=4294967295", at(2024, 2, 29), 9, at(9999, 12, 31)), Texts{"2024-02-29"});
  EXPECT_EQ(expand("FREQ=DAILY", at(9999, 12, 30), 9, at(9999, 12, 31, 23, 59, 59)), (Texts{"9999-12-30", "9999-12-31"}));
  EXPECT_EQ(expand("FREQ=WEEKLY;BYDAY=MO,SU", at(0, 1, 1), 3, at(0, 2, 1)), (Texts{"0000-01-01", "0000-01-02", "0000-01-03"}));
}

}  // namespace
}  // namespace nimbrel::ical
