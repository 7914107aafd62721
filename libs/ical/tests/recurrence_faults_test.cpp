// Recurrences that once went wrong: old endless rules in today's window, RDATE periods, TZIDs
// only the object's VTIMEZONE defines, and edits of zoned recurring events.
#include <gtest/gtest.h>

#include <sstream>

#include "libs/ical/calendar_object.h"
#include "libs/ical/event_writer.h"
#include "libs/ical/tests/test_times.h"
#include "testing/run_program.h"

namespace nimbrel::ical {
namespace {

using fixtures::at;
using Texts = std::vector<std::string>;

// The body must end with its own CRLF, since END:VCALENDAR follows it directly.
std::string calendar(std::string_view body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + std::string(body) + "END:VCALENDAR\r\n";
}

// Start times in UTC, sorted as text, which is also their order in time. An object that does not
// parse is reported and gives an empty list: ASSERT_TRUE cannot be used in a function that returns
// a value.
Texts starts(std::string_view text, const DateTime& from, const DateTime& to) {
  const auto object = parse_calendar_object(text);
  EXPECT_TRUE(object) << text;
  Texts out;
  if (!object) return out;
  for (const auto& o : expand_occurrences(object->calendar.components, from, to, {}))
    out.push_back(format_basic_date_time(o.start) + "Z");
  std::sort(out.begin(), out.end());
  return out;
}

// The lists python3-recurring-ical-events gives, one per object.
std::vector<Texts> oracle(const std::vector<std::string>& texts, const DateTime& from, const DateTime& to) {
  // The objects share one window and one run of the script.
  std::string input;
  for (const auto& t : texts)
    input += "WINDOW " + format_basic_date_time(from) + " " + format_basic_date_time(to) + "\n" + t + "END-OF-OBJECT\n";
  const auto result = nimbrel::testing::run_program({NIMBREL_PYTHON3, NIMBREL_ORACLES "/recurring_events.py"}, {.input = input});
  EXPECT_TRUE(result && result->exit_code == 0);
  std::vector<Texts> out;
  // Without a result the list is shorter than texts, so a caller must check its size before
  // indexing it.
  if (!result) return out;
  std::istringstream lines(result->output);
  // A blank line is kept as an empty list. It stands for an object with no instance in the window,
  // and dropping it would pair the later lists with the wrong objects.
  for (std::string line; std::getline(lines, line);) {
    Texts words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    out.push_back(words);
  }
  return out;
}

TEST(RecurrenceFaults, OldEndlessRulesReachTodaysWindow) {
  const char* rules[][2] = {
      {"20100104T090000Z", "FREQ=DAILY;BYHOUR=9,21"},    // twice daily since 2010
      {"19900101T080000Z", "FREQ=DAILY"},                // daily since 1990
      {"20200101T000000Z", "FREQ=HOURLY;INTERVAL=4"},    // every 4 hours since 2020
      {"19900101T080000Z", "FREQ=DAILY;COUNT=20000"},    // COUNT still counts the old ones
      {"19900101T080000Z", "FREQ=DAILY;COUNT=5000"},     // ended in 2003
      {"20100101T100000Z", "FREQ=WEEKLY;BYDAY=MO,WE,FR"},
  };
  std::vector<std::string> texts;
  for (const auto& [start, rule] : rules)
    texts.push_back(calendar(std::string("BEGIN:VEVENT\r\nUID:r\r\nDTSTART:") + start + "\r\nDURATION:PT30M\r\nRRULE:" +
                             rule + "\r\nEND:VEVENT\r\n"));
  // This day lies 13,498 days after 1 January 1990. The daily rule with COUNT=20000 is at its
  // instance 13,499 here, while the one with COUNT=5000 must give nothing. The day is a Wednesday,
  // so the weekly rule meets it too.
  const DateTime from = at(2026, 12, 16), to = at(2026, 12, 17);
  const auto expected = oracle(texts, from, to);
  ASSERT_EQ(expected.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(starts(texts[i], from, to), expected[i]) << rules[i][1];
  // Fixed numbers guard against an oracle that finds nothing. BYHOUR=9,21 gives two starts; every
  // four hours from midnight gives six, because the one at 00:00 on the 17th falls outside the
  // window.
  EXPECT_EQ(expected[0].size(), 2u);
  EXPECT_EQ(expected[2].size(), 6u);
}

TEST(RecurrenceFaults, RdatePeriodsKeepTheirOwnLength) {
  // One period gives its end and lasts three hours, the other gives a duration of 30 minutes.
  // Neither equals the event's own hour, so an instance that borrowed the event's length would
  // show.
  const std::string text = calendar(
      "BEGIN:VEVENT\r\nUID:p\r\nDTSTART:20240501T100000Z\r\nDTEND:20240501T110000Z\r\n"
      "RDATE;VALUE=PERIOD:20240510T100000Z/20240510T130000Z,20240512T080000Z/PT30M\r\nEND:VEVENT\r\n");
  const auto object = parse_calendar_object(text);
  ASSERT_TRUE(object);
  // The spans are not sorted, so the order in which the expansion yields them is checked as well.
  Texts spans;
  for (const auto& o : expand_occurrences(object->calendar.components, at(2024, 5, 1), at(2024, 6, 1), {}))
    spans.push_back(format_basic_date_time(o.start) + "/" + format_basic_date_time(o.end));
  EXPECT_EQ(spans, (Texts{"20240501T100000/20240501T110000", "20240510T100000/20240510T130000",
                          "20240512T080000/20240512T083000"}));
}

// As common mail programs write it: a TZID that names no IANA zone, defined in the object.
constexpr std::string_view customized_zone =
    "BEGIN:VTIMEZONE\r\nTZID:Customized Time Zone\r\n"
    "BEGIN:STANDARD\r\nDTSTART:16010101T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";

TEST(RecurrenceFaults, TzidDefinedOnlyByTheObject) {
  // The definition leaves summer time on the last Sunday of October, 27 October in 2024. The sixth
  // instance, on 12 November, is therefore the first at 08:00Z.
  const std::string text = calendar(std::string(customized_zone) +
                                    "BEGIN:VEVENT\r\nUID:c\r\nDTSTART;TZID=Customized Time Zone:20240612T090000\r\n"
                                    "DTEND;TZID=Customized Time Zone:20240612T100000\r\nRRULE:FREQ=MONTHLY;COUNT=6\r\n"
                                    "END:VEVENT\r\n");
  // Summer at +02:00, winter at +01:00.
  EXPECT_EQ(starts(text, at(2024, 6, 1), at(2024, 12, 31)),
            (Texts{"20240612T070000Z", "20240712T070000Z", "20240812T070000Z", "20240912T070000Z",
                   "20241012T070000Z", "20241112T080000Z"}));
  // An IANA name still wins over a definition of the same name.
  const std::string iana = calendar(
      "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nTZOFFSETFROM:+0500\r\n"
      "TZOFFSETTO:+0500\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
      "BEGIN:VEVENT\r\nUID:d\r\nDTSTART;TZID=Europe/Berlin:20240612T090000\r\nEND:VEVENT\r\n");
  // The object's own +05:00 would put 09:00 at 04:00Z; 07:00Z is Berlin's summer time.
  EXPECT_EQ(starts(iana, at(2024, 6, 1), at(2024, 7, 1)), Texts{"20240612T070000Z"});
}

// Takes the display times, which hold the event's own wall clock, and not the UTC start and end.
// That lets an edit hand back an unchanged 09:00 as 09:00.
EventFields fields_of(const Occurrence& o) {
  EventFields f;
  f.summary = o.summary;
  f.start = o.display_start;
  f.end = o.display_end;
  f.rrule = o.rrule;
  f.location = o.location;
  f.description = o.description;
  return f;
}

TEST(RecurrenceFaults, EditingAZonedRecurringEventKeepsItsInstances) {
  // Weekly 09:00 Berlin from winter, one instance cancelled and one moved.
  for (const std::string& zone : {std::string("Europe/Berlin"), std::string("Customized Time Zone")}) {
    const std::string tz = ";TZID=" + zone;
    const std::string text = calendar(
        (zone == "Europe/Berlin" ? std::string() : std::string(customized_zone)) +
        "BEGIN:VEVENT\r\nUID:w\r\nSUMMARY:Standup\r\nDTSTART" + tz + ":20240108T090000\r\nDTEND" + tz +
        ":20240108T093000\r\nRRULE:FREQ=WEEKLY\r\nEXDATE" + tz + ":20240610T090000\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:w\r\nRECURRENCE-ID" + tz + ":20240617T090000\r\nDTSTART" + tz +
        ":20240617T110000\r\nDTEND" + tz + ":20240617T113000\r\nSUMMARY:Moved\r\nEND:VEVENT\r\n");
    const DateTime from = at(2024, 1, 1), to = at(2025, 1, 1);
    // The list reflects the cancelled 10 June and the 17 June moved to 11:00, so comparing it
    // after the edit also shows that EXDATE and the override survived.
    const auto before = starts(text, from, to);
    const auto object = parse_calendar_object(text);
    ASSERT_TRUE(object);
    // The first occurrence is 8 January, the event's own DTSTART, so the edit is made from the
    // series' first instance.
    const auto first = expand_occurrences(object->calendar.components, from, to, {}).front();
    EventFields renamed = fields_of(first);
    renamed.summary = "Daily sync";
    const auto edited = edit_calendar_object(renamed, text, at(2024, 1, 20));
    ASSERT_TRUE(edited);
    EXPECT_EQ(starts(*edited, from, to), before) << *edited;
    // Were the start rewritten in UTC, the rule would repeat at 08:00Z all year and the summer
    // instances would slip from 09:00 to 10:00 Berlin time.
    EXPECT_NE(edited->find("DTSTART" + tz + ":20240108T090000\r\n"), std::string::npos) << *edited;

    // A start moved by an hour is written in the same zone.
    EventFields moved = fields_of(first);
    // Both ends move by the same hour on the wall clock, which keeps the length at 30 minutes.
    moved.start.time = *add_seconds(first.display_start.time, 3600);
    moved.end.time = *add_seconds(first.display_end.time, 3600);
    const auto later = edit_calendar_object(moved, text, at(2024, 1, 20));
    ASSERT_TRUE(later);
    EXPECT_NE(later->find("DTSTART" + tz + ":20240108T100000\r\n"), std::string::npos) << *later;
    EXPECT_NE(later->find("DTEND" + tz + ":20240108T103000\r\n"), std::string::npos) << *later;
    // A Monday in summer, clear of the cancelled and the moved week: 10:00 at +02:00 is 08:00Z, so
    // the new time still follows the zone's change of offset.
    EXPECT_EQ(starts(*later, at(2024, 7, 1), at(2024, 7, 2)), Texts{"20240701T080000Z"});
  }
}

// A time without Z or TZID names a wall time in no particular zone. Berlin is given to both the
// expansion and the edit, and must not leak into the written text.
TEST(RecurrenceFaults, FloatingRecurringStartStaysFloating) {
  const std::string text = calendar(
      "BEGIN:VEVENT\r\nUID:f\r\nDTSTART:20240108T090000\r\nDTEND:20240108T100000\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n");
  const auto berlin = find_zone("Europe/Berlin");
  const auto object = parse_calendar_object(text);
  const auto first = expand_occurrences(object->calendar.components, at(2024, 1, 1), at(2024, 2, 1), berlin).front();
  EventFields f = fields_of(first);
  f.summary = "x";
  const auto edited = edit_calendar_object(f, text, at(2024, 1, 20), berlin);
  ASSERT_TRUE(edited);
  // The colon right after the name rules out a TZID parameter, and the line break right after the
  // digits rules out a Z.
  EXPECT_NE(edited->find("DTSTART:20240108T090000\r\n"), std::string::npos) << *edited;
  EXPECT_NE(edited->find("DTEND:20240108T100000\r\n"), std::string::npos) << *edited;
}

}  // namespace
}  // namespace nimbrel::ical
