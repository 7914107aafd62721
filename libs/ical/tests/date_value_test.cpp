/*
 * Checks how iCalendar text becomes dates, times, durations, event spans and zones, and how such
 * values are written back as text. Several tests run a table through one function and compare
 * strings, so a good value and an error message can share one expected column. describe builds
 * that string for DateValue results, and the event span test uses it for both ends of a span. The
 * zone tests compare offsets and clock readings, and one of them needs the CLDR file installed on
 * the machine. The last test looks zones up from several threads and compares the results after
 * joining them.
 */
#include "libs/ical/date_value.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "libs/ical/tests/test_times.h"

#include "libs/ical/event_time.h"

namespace nimbrel::ical {
namespace {

using fixtures::at;

// A failure becomes its message alone; a success becomes kind, time and, if there is one, zone, as
// in "zoned 2024-05-01T10:00:00 Europe/Berlin". Since the zone is printed whenever it is set, an
// expected "utc ..." without a name also proves that no zone was kept.
std::string describe(const Result<DateValue, LineError>& r) {
  if (!r) return r.error().message();
  // The numeric value of kind indexes this array, so its order has to follow the enum. A kind
  // added there needs a name here, or the index runs past the end.
  const char* kinds[] = {"date", "floating", "utc", "zoned"};
  std::string out = kinds[static_cast<int>(r->kind)];
  out += " " + format_extended_date_time(r->time);
  if (r->zone) out += " " + std::string(r->zone->name());
  return out;
}

TEST(DateValue, ParsingTable) {
  using O = std::optional<std::string_view>;
  // An empty tzid or value stands for a property without that parameter. The rows fix which input
  // wins: a final Z outweighs TZID, so the Berlin row comes out as utc, and a zone name that is
  // not found gives a floating time, not an error. Impossible values such as 30 February or hour
  // 24 are errors that quote the text. A time of four digits gets zero seconds.
  struct Case {
    std::string_view text;
    O tzid, value;
    std::string expected;
  } const cases[] = {
      {"20240501", {}, {}, "date 2024-05-01T00:00:00"},
      {"20240501", {}, "date", "date 2024-05-01T00:00:00"},
      {"20240501T100000", {}, "DATE", "value: bad date or date-time 20240501T100000"},
      {"20240501T100000Z", "Europe/Berlin", {}, "utc 2024-05-01T10:00:00"},
      {"20240501T100000z", {}, {}, "utc 2024-05-01T10:00:00"},
      {"20240501T1000", {}, {}, "floating 2024-05-01T10:00:00"},
      {"20240501T100000+0200", {}, {}, "value: bad date or date-time 20240501T100000+0200"},
      {"20240501T100000", "\"W. Europe Standard Time\"", {}, "zoned 2024-05-01T10:00:00 Europe/Berlin"},
      {"20240501T100000", "/mozilla.org/20050126_1/America/New_York", {}, "zoned 2024-05-01T10:00:00 America/New_York"},
      {"20240501T100000", "Mars/Olympus", {}, "floating 2024-05-01T10:00:00"},
      {"20240501T100000", "../../etc/passwd", {}, "floating 2024-05-01T10:00:00"},
      {"20240501T100000", "FLE Standard Time", {}, "zoned 2024-05-01T10:00:00 Europe/Kiev"},
      {"20240230", {}, {}, "value: bad date or date-time 20240230"},
      {"20240501T240000", {}, {}, "value: bad date or date-time 20240501T240000"},
      {"00000101", {}, {}, "date 0000-01-01T00:00:00"},
      {"99991231T235959Z", {}, {}, "utc 9999-12-31T23:59:59"},
      {"", {}, {}, "value: bad date or date-time "},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(parse_date_value(c.text, c.tzid, c.value)), c.expected) << c.text;

  // The same parsing reached through a whole property: blanks around the value and a lower-case
  // parameter name still give the zoned time.
  auto property = Property::create("DTSTART", " 20240501T100000 ").with_param("tzid", "Europe/Paris");
  EXPECT_EQ(describe(property_time(property)), "zoned 2024-05-01T10:00:00 Europe/Paris");
}

TEST(DateValue, WrittenProperties) {
  // A property is written only as part of a component, so this wraps it in a tiny one and cuts the
  // wrapper off again. The name goes in as lower-case dtstart and is expected in capitals.
  auto text = [](const DateValue& v) {
    Component c = Component::create("X");
    c.properties.push_back(date_property("dtstart", v));
    const std::string all = write_calendar(c);
    // "BEGIN:X" with its CRLF is 9 characters at the front; the property's own CRLF plus "END:X"
    // and its CRLF are 2 + 7 = 9 at the back. Another component name would change both counts.
    return all.substr(9, all.size() - 9 - 9);
  };
  EXPECT_EQ(text(DateValue::date(days_from_ymd(2024, 5, 1))), "DTSTART;VALUE=DATE:20240501");
  // 3661 seconds are 1 h 1 min 1 s, hence 010101. The last member, 5, leaves no trace in the text.
  EXPECT_EQ(text(DateValue::utc({days_from_ymd(2024, 5, 1), 3661, 5})), "DTSTART:20240501T010101Z");
  EXPECT_EQ(text(DateValue::floating(at(2024, 5, 1, 10))), "DTSTART:20240501T100000");
  EXPECT_EQ(text(DateValue::zoned(at(2024, 5, 1, 10), *find_zone("Europe/Berlin"))),
            "DTSTART;TZID=Europe/Berlin:20240501T100000");
}

TEST(DateValue, FormattedDatesAndTimes) {
  struct Case {
    DateTime time;
    const char* basic;
    const char* extended;
  };
  // Besides ordinary times, the rows go one step outside the years 0000 to 9999, where the
  // formatters still print something: year 10000 takes five digits, and year -1 fills four places
  // with its sign, as -001.
  const Case cases[] = {
      {{days_from_ymd(2024, 5, 1), 3661, 0}, "20240501T010101", "2024-05-01T01:01:01"},
      {{days_from_ymd(0, 1, 1), 0, 0}, "00000101T000000", "0000-01-01T00:00:00"},
      {{days_from_ymd(9999, 12, 31), 86399, 0}, "99991231T235959", "9999-12-31T23:59:59"},
      {{days_from_ymd(10000, 1, 1), 0, 0}, "100000101T000000", "10000-01-01T00:00:00"},
      {{days_from_ymd(-1, 12, 31), 0, 0}, "-0011231T000000", "-001-12-31T00:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_basic_date_time(c.time), c.basic);
    EXPECT_EQ(format_extended_date_time(c.time), c.extended);
    // The date-only text has to equal the part of the extended form before the T, so the table
    // needs no third column.
    EXPECT_EQ(format_extended_date(c.time.days), std::string_view(c.extended).substr(0, std::string_view(c.extended).find('T')));
  }
  // 8 * 3600 seconds past midnight print as 08:00:00. A timed EventTime ends in Z, an all-day one
  // is the bare date.
  EXPECT_EQ(format_event_time(EventTime::date_time({days_from_ymd(2024, 5, 1), 8 * 3600, 0})), "2024-05-01T08:00:00Z");
  EXPECT_EQ(format_event_time(EventTime::date(days_from_ymd(2024, 5, 1))), "2024-05-01");
}

TEST(TimeZones, WindowsNamesAndLinks) {
  for (std::string_view name : {"Z", "UTC", "Coordinated Universal Time"})
    EXPECT_EQ(windows_zone_to_iana(name)->name(), "UTC") << name;
  EXPECT_EQ(windows_zone_to_iana("GMT")->name(), "GMT");  // a zone of its own
  // Quotes and the blanks around them are dropped before the lookup.
  EXPECT_EQ(windows_zone_to_iana(" \"Tokyo Standard Time\" ")->name(), "Asia/Tokyo");
  // One of two names that differ by a few letters: the "Central Europe" one, without the final
  // "an", is a separate entry in the CLDR test below.
  EXPECT_EQ(windows_zone_to_iana("Central European Standard Time")->name(), "Europe/Warsaw");
  // Letter case counts, for Windows names and for IANA names alike; nothing left after a slash, or
  // an empty name, finds no zone either.
  EXPECT_FALSE(windows_zone_to_iana("tokyo standard time"));
  EXPECT_FALSE(windows_zone_to_iana("europe/berlin"));
  EXPECT_FALSE(windows_zone_to_iana("/"));
  EXPECT_FALSE(windows_zone_to_iana(""));
  // zone.tab is an index that ships beside the zone files, so a name that exists as a file there
  // must still not pass for a zone.
  EXPECT_FALSE(find_zone("zone.tab"));
  // A link and its target agree on the offset.
  const auto kiev = find_zone("Europe/Kiev");
  const auto kyiv = find_zone("Europe/Kyiv");
  // Stops here if either spelling is absent from the zone data, because the next line dereferences
  // both.
  ASSERT_TRUE(kiev && kyiv);
  EXPECT_EQ(kiev->offset_at(at(2024, 7, 1)), kyiv->offset_at(at(2024, 7, 1)));
}

TEST(TimeZones, ClockChanges) {
  const Zone berlin = *find_zone("Europe/Berlin");
  // In the skipped hour the offset before the change applies: 02:30 minus 1 h is 01:30 UTC, which
  // is 03:30 on the new clock. In the repeated hour the first pass applies: 02:30 minus 2 h is
  // 00:30 UTC.
  struct Case {
    DateTime local, utc;
  } const cases[] = {
      {at(2024, 3, 31, 2, 30), at(2024, 3, 31, 1, 30)},   // skipped: read as 03:30 summer time
      {at(2024, 10, 27, 2, 30), at(2024, 10, 27, 0, 30)}, // twice: the summer-time reading
      {at(2024, 7, 1, 12), at(2024, 7, 1, 10)},
      {at(2024, 1, 1, 12), at(2024, 1, 1, 11)},
  };
  for (const auto& c : cases) EXPECT_EQ(local_to_utc(berlin, c.local), c.utc) << format_extended_date_time(c.local);
  EXPECT_EQ(utc_to_local(berlin, at(2024, 7, 1, 10)), at(2024, 7, 1, 12));
}

TEST(Duration, Grammar) {
  // No seconds means the text must be refused. Parts are added up, so PT1H1H is 7200. Hours need
  // the T and days must stand before it, a number needs its unit, and fractions are refused. The
  // largest 64-bit count is still accepted; one second more, by digits, by the week factor or by a
  // further part, is refused.
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> seconds;
  } const cases[] = {
      {"PT1H30M", 5400}, {"-P1D", -86400}, {"P1W", 604800}, {"pt15m", 900}, {"P1DT", 86400},
      {" +PT1S ", 1}, {"PT1H1H", 7200}, {"P1DT2H", 93600},
      {"PT1D", {}}, {"P1H", {}}, {"P", {}}, {"PT", {}}, {"P1D2", {}}, {"P1.5D", {}}, {"-", {}}, {"1D", {}},
      {"PT9223372036854775807S", 9223372036854775807}, {"PT9223372036854775808S", {}},
      {"P99999999999999999W", {}}, {"PT9223372036854775807S1S", {}},
  };
  for (const auto& c : cases) {
    const auto r = parse_duration(c.text);
    if (c.seconds) {
      EXPECT_EQ(r, *c.seconds) << c.text;
    } else {
      EXPECT_EQ(r.error().message(), "value: bad duration " + std::string(c.text));
    }
  }
}

TEST(EventSpan, StartsAndEnds) {
  // Each line passed in must end with a line break, since END:VEVENT is appended directly behind
  // it.
  auto span = [](std::string_view lines) -> std::string {
    auto parsed = parse_content_lines("BEGIN:VEVENT\n" + std::string(lines) + "END:VEVENT\n");
    const auto s = event_span(parsed->front().properties);
    if (!s) return "none";
    return describe(s->start) + " / " + describe(s->end);
  };
  EXPECT_EQ(span("DTSTART;VALUE=DATE:20240501\n"), "date 2024-05-01T00:00:00 / date 2024-05-02T00:00:00");
  EXPECT_EQ(span("DTSTART:20240501T100000Z\n"), "utc 2024-05-01T10:00:00 / utc 2024-05-01T10:00:00");
  EXPECT_EQ(span("DTSTART:20240501T100000Z\nDURATION:PT1H\n"), "utc 2024-05-01T10:00:00 / utc 2024-05-01T11:00:00");
  // A date start moves by whole days only: one hour is less than a day, so the end stays on the
  // start date.
  EXPECT_EQ(span("DTSTART;VALUE=DATE:20240501\nDURATION:PT1H\n"), "date 2024-05-01T00:00:00 / date 2024-05-01T00:00:00");
  EXPECT_EQ(span("DUE:20240501T100000Z\n"), "utc 2024-05-01T10:00:00 / utc 2024-05-01T10:00:00");
  EXPECT_EQ(span("DUE;VALUE=DATE:20240501\n"), "date 2024-05-01T00:00:00 / date 2024-05-02T00:00:00");
  EXPECT_EQ(span("DTSTART:20240501T100000Z\nDUE:20240502T100000Z\n"), "utc 2024-05-01T10:00:00 / utc 2024-05-02T10:00:00");
  EXPECT_EQ(span("DTSTART;TZID=Europe/Paris:20240501T100000\nDURATION:PT2H\n"),
            "zoned 2024-05-01T10:00:00 Europe/Paris / zoned 2024-05-01T12:00:00 Europe/Paris");
  EXPECT_EQ(span("DTSTART:x\n"), "none");
  // An unreadable end drops the whole span, while an unreadable duration, in the next check,
  // counts as none and gives a span of zero length.
  EXPECT_EQ(span("DTSTART:20240501T100000Z\nDTEND:x\n"), "none");
  EXPECT_EQ(span("DTSTART:20240501T100000Z\nDURATION:x\n"), "utc 2024-05-01T10:00:00 / utc 2024-05-01T10:00:00");
  EXPECT_EQ(span("SUMMARY:x\n"), "none");
  // Arithmetic that leaves the years 0000-9999 drops the span instead of wrapping.
  EXPECT_EQ(span("DTSTART;VALUE=DATE:99991231\n"), "none");
  EXPECT_EQ(span("DTSTART:99991231T100000Z\nDURATION:P1D\n"), "none");
  EXPECT_EQ(span("DTSTART:00000101T100000Z\nDURATION:-PT9223372036854775807S\n"), "none");
}

TEST(EventTime, ParseAndFormat) {
  // An all-day time keeps just the date part of a full timestamp. A timed one needs an offset and
  // is turned into UTC, 10:00+02:00 becoming 08:00Z, and its fraction of a second is dropped.
  struct Case {
    std::string_view text;
    bool all_day;
    std::string expected;
  } const cases[] = {
      {"2024-05-01", true, "2024-05-01"},
      {"2024-05-01T10:00:00Z", true, "2024-05-01"},
      {"2024-05-01T10:00:00+02:00", false, "2024-05-01T08:00:00Z"},
      {"2024-05-01 10:00:00.5z", false, "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00", false, "value: bad time 2024-05-01T10:00:00: RFC 3339, or YYYY-MM-DD for all-day"},
      {"2024-5-1", true, "value: bad time 2024-5-1: RFC 3339, or YYYY-MM-DD for all-day"},
      {"2024-02-30", true, "value: bad time 2024-02-30: RFC 3339, or YYYY-MM-DD for all-day"},
      // The day after an all-day event's last day, past the last day there is.
      {"9999-12-31", true, "9999-12-31"},
      {"10000-01-01", true, "value: bad time 10000-01-01: the last day a time can name is 9999-12-31"},
      {"10000-01-01T04:00:00Z", false, "value: bad time 10000-01-01T04:00:00Z: the last day a time can name is 9999-12-31"},
  };
  for (const auto& c : cases) {
    const auto r = parse_event_time(c.text, c.all_day);
    EXPECT_EQ(r ? format_event_time(*r) : r.error().message(), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace nimbrel::ical

namespace nimbrel::ical {
namespace {

// The Windows names against CLDR's own table (territory 001): the same zone, or a link
// that keeps the same clock, checked by the offsets of 2000 to 2030.
TEST(TimeZones, WindowsNamesAgreeWithCldr) {
  std::ifstream in("/usr/share/unicode/cldr/common/supplemental/windowsZones.xml");
  ASSERT_TRUE(in) << "unicode-cldr-core is missing: run scripts/install-deps";
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t checked = 0;
  for (std::string_view name : {"UTC", "GMT Standard Time", "FLE Standard Time", "Tokyo Standard Time",
                                "China Standard Time", "India Standard Time", "Pacific Standard Time",
                                "Central Standard Time", "Eastern Standard Time", "Alaskan Standard Time",
                                "Romance Standard Time", "Mountain Standard Time", "Hawaiian Standard Time",
                                "Atlantic Standard Time", "W. Europe Standard Time", "E. Europe Standard Time",
                                "US Mountain Standard Time", "AUS Eastern Standard Time", "New Zealand Standard Time",
                                "Central Europe Standard Time", "Central European Standard Time"}) {
    // The search relies on this exact order and spacing of the attributes; the zone name is what
    // follows, up to the next quote.
    const std::string key = "other=\"" + std::string(name) + "\" territory=\"001\" type=\"";
    const auto at = xml.find(key);
    ASSERT_NE(at, std::string::npos) << name;
    const auto begin = at + key.size();
    const std::string cldr_name = xml.substr(begin, xml.find('"', begin) - begin);
    const auto ours = windows_zone_to_iana(name);
    const auto theirs = find_zone(cldr_name);
    ASSERT_TRUE(ours && theirs) << name << " / " << cldr_name;
    // Four months in each of 31 years give 124 instants per name, which covers summer time on both
    // hemispheres.
    for (int year = 2000; year <= 2030; ++year)
      for (unsigned month : {1u, 4u, 7u, 10u})
        EXPECT_EQ(ours->offset_at({days_from_ymd(year, month, 1), 0, 0}), theirs->offset_at({days_from_ymd(year, month, 1), 0, 0}))
            << name << ": " << ours->name() << " against CLDR's " << cldr_name;
    ++checked;
  }
  // Has to be changed together with the list of names above.
  EXPECT_EQ(checked, 21u);
}

}  // namespace
}  // namespace nimbrel::ical

namespace nimbrel::ical {
namespace {

// The database reads each zone at its first use; callers on the blocking pool may do that
// from several threads at once.
TEST(TimeZones, FirstUseFromSeveralThreads) {
  const char* names[] = {"Asia/Kathmandu", "America/St_Johns", "Pacific/Chatham", "Africa/Casablanca"};
  std::vector<std::thread> threads;
  // Sized before any thread starts and never resized, so each thread can write its own element
  // without a lock.
  std::vector<DateTime> results(8);
  // Eight threads share four names, so threads i and i + 4 ask for the same zone, possibly both as
  // its first use. The index is captured by value because the loop goes on changing it.
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      const auto zone = windows_zone_to_iana(names[i % 4]);
      results[i] = local_to_utc(*zone, {days_from_ymd(2024, 7, 1), 12 * 3600, 0});
    });
  // The results may be read only after the joins; before them a thread could still be writing.
  for (auto& t : threads) t.join();
  for (std::size_t i = 4; i < results.size(); ++i) EXPECT_EQ(results[i], results[i - 4]);
  EXPECT_EQ(results[0], (DateTime{days_from_ymd(2024, 7, 1), 6 * 3600 + 15 * 60, 0}));  // +05:45
}

}  // namespace
}  // namespace nimbrel::ical
