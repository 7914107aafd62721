/*
 * Checks how calendar text is accepted or refused and how its components expand into occurrences
 * within a time window. Most expansion tests build an event from a few property lines, run it
 * through `listing`, and compare the resulting strings, so one expectation covers start, end,
 * summary and override mark together. Tests that need other fields, such as alarms or display
 * times, call expand_occurrences directly. Expected times are in UTC, whatever zone the event
 * names.
 */
#include "libs/ical/calendar_object.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "libs/ical/tests/test_times.h"

namespace nimbrel::ical {
namespace {

using fixtures::at;

// Both helpers expect their argument to be empty or to end in a line break, since the END line
// follows directly.
std::string wrap(std::string_view items) { return "BEGIN:VCALENDAR\nVERSION:2.0\n" + std::string(items) + "END:VCALENDAR\n"; }
// The UID is fixed to e1, so components added beside such an event need the same UID to form one
// object with it.
std::string event(std::string_view lines) { return "BEGIN:VEVENT\nUID:e1\n" + std::string(lines) + "END:VEVENT\n"; }

std::string parse_outcome(std::string_view text) {
  const auto r = parse_calendar_object(text);
  return r ? "ok" : r.error().message();
}

// Each occurrence as "start..end summary", UTC, with the override mark.
std::vector<std::string> listing(std::string_view items, DateTime from, DateTime to, std::optional<Zone> zone = {}) {
  const auto object = parse_calendar_object(wrap(items));
  // Reports the refusal and carries on; the caller then sees an empty listing.
  EXPECT_TRUE(object) << (object ? "" : object.error().message());
  std::vector<std::string> out;
  if (!object) return out;
  // substr(11) cuts the date and the T off the end time. An event of exactly 24 hours therefore
  // reads 11:00:00..11:00:00, and an end on a later day does not show as such.
  for (const auto& o : expand_occurrences(object->calendar.components, from, to, zone))
    out.push_back(format_extended_date_time(o.start) + ".." + format_extended_date_time(o.end).substr(11) +
                  (o.summary.empty() ? "" : " " + o.summary) + (o.recurrence_id ? " *" : ""));
  return out;
}

using Texts = std::vector<std::string>;

// UIDs are judged by their unescaped text: a UID made of blanks and an escaped line break counts
// as missing, and e\1 equals e1. The comparison spans component kinds, as the VEVENT and VJOURNAL
// pairs show, and a further component without a UID counts as a different one.
TEST(CalendarObject, ChecksAndTheirTexts) {
  struct Case {
    std::string text, expected;
  } const cases[] = {
      {wrap(event("")), "ok"},
      {wrap(event("")) + wrap(event("")), "invalid: expected one VCALENDAR"},
      {"BEGIN:VCARD\nFN:x\nEND:VCARD\n", "invalid: expected one VCALENDAR"},
      {wrap("BEGIN:VTIMEZONE\nTZID:x\nEND:VTIMEZONE\n"), "invalid: no VEVENT, VTODO or VJOURNAL"},
      {wrap("BEGIN:VEVENT\nUID: \\n \nEND:VEVENT\n"), "invalid: missing UID"},
      {wrap("BEGIN:VEVENT\nUID:  \nEND:VEVENT\n"), "invalid: missing UID"},
      {wrap("BEGIN:VTODO\nSUMMARY:x\nEND:VTODO\n"), "invalid: missing UID"},
      {wrap(event("") + "BEGIN:VEVENT\nRECURRENCE-ID:20240101T000000Z\nEND:VEVENT\n"), "invalid: components with different UIDs"},
      {wrap(event("") + "BEGIN:VJOURNAL\nUID:e2\nEND:VJOURNAL\n"), "invalid: components with different UIDs"},
      {wrap(event("") + "BEGIN:VJOURNAL\nUID:e\\1\nEND:VJOURNAL\n"), "ok"},
      {"BEGIN:VCALENDAR\nX:1\n", "syntax: BEGIN:VCALENDAR is never closed"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_outcome(c.text), c.expected) << c.text;
}

// Uses parse_content_lines, which builds the components without the UID checks of the test above,
// because the first event has no UID.
TEST(CalendarObject, UidAndMaster) {
  const auto parsed = parse_content_lines(wrap(
      "BEGIN:VEVENT\nRECURRENCE-ID:20240101T000000Z\nSUMMARY:first\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:a\\,b\nRECURRENCE-ID:20240102T000000Z\nEND:VEVENT\n"));
  auto items = parsed->front().components;
  // The first component decides, even though the second has a UID; after the swap below the same
  // call gives the unescaped a,b.
  EXPECT_EQ(component_uid(items), "");
  // Both events are overrides. The read-only lookup then falls back to the first component, while
  // the mutable one returns null, so callers of the latter have to handle null.
  EXPECT_EQ(master_component(items), &items[0]);
  EXPECT_EQ(master_component_mut(items), nullptr);
  // Index 1 is RECURRENCE-ID, behind UID. Without it the second event is no override any more and
  // becomes the master.
  items[1].properties.erase(items[1].properties.begin() + 1);
  EXPECT_EQ(master_component_mut(items), &items[1]);
  std::swap(items[0], items[1]);
  EXPECT_EQ(component_uid(items), "a,b");
}

TEST(Occurrences, RecurrenceExceptionsAndOverrides) {
  const std::string daily = "DTSTART:20240101T100000Z\nDTEND:20240101T110000Z\nSUMMARY:m\nRRULE:FREQ=DAILY;COUNT=5\n";
  const DateTime from = at(2024, 1, 1), to = at(2024, 2, 1);
  // An EXDATE that is a plain date removes that day's instance although it starts at 10:00,
  // leaving 5 - 1 = 4.
  EXPECT_EQ(listing(event(daily + "EXDATE;VALUE=DATE:20240103\n"), from, to).size(), 4u);
  // The exception is matched in the event's zone. 10:00 in Paris is 09:00 UTC in January, and 3
  // January is missing from the result.
  EXPECT_EQ(listing(event("DTSTART;TZID=Europe/Paris:20240101T100000\nDURATION:PT1H\nRRULE:FREQ=DAILY;COUNT=5\n"
                          "EXDATE;TZID=Europe/Paris:20240103T100000\n"), from, to),
            (Texts{"2024-01-01T09:00:00..10:00:00", "2024-01-02T09:00:00..10:00:00", "2024-01-04T09:00:00..10:00:00",
                   "2024-01-05T09:00:00..10:00:00"}));

  // Replaces the instance of 3 January, 10:00, with one that has its own time, length and summary.
  const std::string moved = "BEGIN:VEVENT\nUID:e1\nRECURRENCE-ID:20240103T100000Z\nDTSTART:20240103T150000Z\n"
                            "DTEND:20240103T153000Z\nSUMMARY:moved\nEND:VEVENT\n";
  EXPECT_EQ(listing(event(daily) + moved, from, to),
            (Texts{"2024-01-01T10:00:00..11:00:00 m", "2024-01-02T10:00:00..11:00:00 m",
                   "2024-01-03T15:00:00..15:30:00 moved *", "2024-01-04T10:00:00..11:00:00 m",
                   "2024-01-05T10:00:00..11:00:00 m"}));
  // The override keeps the master's rule text.
  const auto object = parse_calendar_object(wrap(event(daily) + moved));
  const auto occurrences = expand_occurrences(object->calendar.components, from, to, {});
  EXPECT_EQ(occurrences[2].rrule, "FREQ=DAILY;COUNT=5");
  // The id stays the start of the replaced instance, 10:00, not the moved start at 15:00.
  EXPECT_EQ(occurrences[2].recurrence_id, at(2024, 1, 3, 10));
  // Moved out of the window: gone, though the instance it replaces was inside.
  EXPECT_EQ(listing(event(daily) + moved, from, at(2024, 1, 3, 12)).size(), 2u);
  // An override without a start removes its instance and shows nothing.
  EXPECT_EQ(listing(event(daily) + "BEGIN:VEVENT\nUID:e1\nRECURRENCE-ID:20240103T100000Z\nEND:VEVENT\n", from, to).size(), 4u);
  // An override of an excluded instance is still listed.
  EXPECT_EQ(listing(event(daily + "EXDATE:20240103T100000Z\n") + moved, from, to).size(), 5u);
  // Moved onto another remaining instance: listed after it.
  const std::string onto = "BEGIN:VEVENT\nUID:e1\nRECURRENCE-ID:20240103T100000Z\nDTSTART:20240104T100000Z\n"
                           "DTEND:20240104T110000Z\nSUMMARY:onto\nEND:VEVENT\n";
  // The instance of 3 January is gone and 4 January appears twice, so the total is still five.
  const auto list = listing(event(daily) + onto, from, to);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[2], "2024-01-04T10:00:00..11:00:00 m");
  EXPECT_EQ(list[3], "2024-01-04T10:00:00..11:00:00 onto *");
  // Every item an override: only those.
  EXPECT_EQ(listing(moved, from, to), Texts{"2024-01-03T15:00:00..15:30:00 moved *"});
}

TEST(Occurrences, RdatesBadRulesAndTheWindow) {
  const DateTime from = at(2024, 1, 1), to = at(2024, 2, 1);
  // An unreadable rule does not discard the event: its DTSTART remains as a single occurrence.
  // With neither DTEND nor DURATION that occurrence has zero length.
  EXPECT_EQ(listing(event("DTSTART:20240105T100000Z\nRRULE:FREQ=SOMETIMES\n"), from, to), Texts{"2024-01-05T10:00:00..10:00:00"});
  // Dates equal to DTSTART or to one another collapse into one occurrence.
  EXPECT_EQ(listing(event("DTSTART:20240105T100000Z\nRDATE:20240105T100000Z,20240105T100000Z\n"), from, to).size(), 1u);
  // The plain date starts at midnight and takes the event's 30 minutes. `bad` and the entry with a
  // leading blank yield nothing, while the valid date before them still counts.
  EXPECT_EQ(listing(event("DTSTART:20240101T010000Z\nDURATION:PT30M\nRDATE;VALUE=PERIOD:20240103T020000Z/20240103T040000Z\n"
                          "RDATE;VALUE=DATE:20240104,bad, 20240106\n"), from, to),
            // A period keeps its own length.
            (Texts{"2024-01-01T01:00:00..01:30:00", "2024-01-03T02:00:00..04:00:00", "2024-01-04T00:00:00..00:30:00"}));

  // The window is half-open: an event that ends exactly at `from` or starts exactly at `to` is
  // outside.
  const std::string hour = event("DTSTART:20240110T100000Z\nDTEND:20240110T110000Z\n");
  EXPECT_TRUE(listing(hour, at(2024, 1, 10, 11), to).empty());
  EXPECT_TRUE(listing(hour, from, at(2024, 1, 10, 10)).empty());
  // A zero-length event at `from` is inside, although its end equals `from` as well.
  EXPECT_EQ(listing(event("DTSTART:20240110T100000Z\n"), at(2024, 1, 10, 10), to).size(), 1u);
  // Unlike an unreadable rule, an unreadable DTEND leaves nothing to list.
  EXPECT_TRUE(listing(event("DTSTART:20240110T100000Z\nDTEND:x\n"), from, to).empty());
}

TEST(Occurrences, ZonesAllDayAndFloating) {
  const Zone paris = *find_zone("Europe/Paris");
  const auto object = parse_calendar_object(wrap(event("DTSTART;VALUE=DATE:20240501\n")));
  // Midnight of 1 May in Paris, at UTC+2, is 22:00 UTC on 30 April. Start and end carry that
  // instant, while the display values keep the plain dates.
  const auto in_paris = expand_occurrences(object->calendar.components, at(2024, 4, 1), at(2024, 6, 1), paris);
  ASSERT_EQ(in_paris.size(), 1u);
  EXPECT_EQ(in_paris[0].start, at(2024, 4, 30, 22));
  EXPECT_EQ(in_paris[0].end, at(2024, 5, 1, 22));
  EXPECT_EQ(format_event_time(in_paris[0].display_start), "2024-05-01");
  EXPECT_EQ(format_event_time(in_paris[0].display_end), "2024-05-02");
  EXPECT_TRUE(in_paris[0].all_day);
  const auto in_utc = expand_occurrences(object->calendar.components, at(2024, 4, 1), at(2024, 6, 1), {});
  EXPECT_EQ(in_utc[0].start, at(2024, 5, 1));

  // The rule repeats on the wall clock of Paris. 09:00 there is 08:00 UTC before the change of 31
  // March and 07:00 UTC after it.
  EXPECT_EQ(listing(event("DTSTART;TZID=Europe/Paris:20240321T090000\nRRULE:FREQ=WEEKLY;COUNT=3\n"), at(2024, 3, 1), at(2024, 5, 1)),
            (Texts{"2024-03-21T08:00:00..08:00:00", "2024-03-28T08:00:00..08:00:00", "2024-04-04T07:00:00..07:00:00"}));
  // Floating: the calendar's zone, else this device's (UTC in these tests).
  EXPECT_EQ(listing(event("DTSTART:20240321T090000\n"), at(2024, 3, 1), at(2024, 5, 1)), Texts{"2024-03-21T09:00:00..09:00:00"});
  EXPECT_EQ(listing(event("DTSTART:20240321T090000\n"), at(2024, 3, 1), at(2024, 5, 1), paris),
            Texts{"2024-03-21T08:00:00..08:00:00"});
}

// A floating time is on the clock of whoever reads it: without a zone of the calendar, this
// device's (TZ), the way python3-icalendar leaves it naive for the reader's clock; a date starts
// at the device's midnight and still shows as its date.
TEST(Occurrences, FloatingTimesOnThisDevicesClock) {
  // `was` later serves just to tell an unset TZ from a set one. The value is copied at once,
  // because setenv may invalidate the string getenv returned.
  const char* was = std::getenv("TZ");
  const std::string before = was ? was : "";
  ::setenv("TZ", "America/New_York", 1);
  const std::string floating = event("DTSTART:20270615T090000\nDTEND:20270615T100000\nRRULE:FREQ=DAILY;COUNT=2\n");
  // New York is at UTC-4 in June, so 09:00 becomes 13:00 UTC.
  EXPECT_EQ(listing(floating, at(2027, 6, 1), at(2027, 7, 1)),
            (Texts{"2027-06-15T13:00:00..14:00:00", "2027-06-16T13:00:00..14:00:00"}));
  // The calendar's own zone wins.
  EXPECT_EQ(listing(floating, at(2027, 6, 1), at(2027, 7, 1), find_zone("Europe/Paris")),
            (Texts{"2027-06-15T07:00:00..08:00:00", "2027-06-16T07:00:00..08:00:00"}));
  const auto object = parse_calendar_object(wrap(event("DTSTART;VALUE=DATE:20270615\n")));
  const auto day = expand_occurrences(object->calendar.components, at(2027, 6, 1), at(2027, 7, 1), {});
  ASSERT_EQ(day.size(), 1u);
  // The device's midnight, 00:00 at UTC-4.
  EXPECT_EQ(day[0].start, at(2027, 6, 15, 4));
  EXPECT_EQ(format_event_time(day[0].display_start), "2027-06-15");
  EXPECT_EQ(format_event_time(day[0].display_end), "2027-06-16");
  // A device whose zone names nothing known reads UTC.
  ::setenv("TZ", "Nowhere/Special", 1);
  // The window closes at midnight of 16 June, so just the first of the two instances falls inside.
  EXPECT_EQ(listing(floating, at(2027, 6, 1), at(2027, 6, 16)), Texts{"2027-06-15T09:00:00..10:00:00"});
  // TZ belongs to the whole process, and a value left behind would shift floating times in later
  // tests. A variable that was unset is removed, not set to an empty string.
  if (was)
    ::setenv("TZ", before.c_str(), 1);
  else
    ::unsetenv("TZ");
}

// Each instance lasts its event's exact length, also where its day has an hour more or less;
// a DURATION's days are nominal (RFC 5545 3.8.5.3), so such an instance ends at its wall time.
TEST(Occurrences, ClockChangesKeepEachInstanceLength) {
  // For P1DT1H the day is added on the wall clock and the hour as exact time. From 27 March 12:00
  // in Berlin the day leads to 28 March 12:00, by then 10:00 UTC, and the hour to 11:00 UTC.
  struct Case {
    std::string lines;
    DateTime from;
    Texts expected;
  } const cases[] = {
      // 02:30 does not happen on 03-14: the instance starts at 03:30 EDT and still lasts 30 minutes.
      {"DTSTART;TZID=America/New_York:20270312T023000\nDTEND;TZID=America/New_York:20270312T030000\n"
       "RRULE:FREQ=DAILY;COUNT=4\n", at(2027, 3, 1),
       {"2027-03-12T07:30:00..08:00:00", "2027-03-13T07:30:00..08:00:00", "2027-03-14T07:30:00..08:00:00",
        "2027-03-15T06:30:00..07:00:00"}},
      // 01:30 happens twice on 11-07: the first, and 30 minutes, not 90.
      {"DTSTART;TZID=America/New_York:20271105T013000\nDTEND;TZID=America/New_York:20271105T020000\n"
       "RRULE:FREQ=DAILY;COUNT=4\n", at(2027, 11, 1),
       {"2027-11-05T05:30:00..06:00:00", "2027-11-06T05:30:00..06:00:00", "2027-11-07T05:30:00..06:00:00",
        "2027-11-08T06:30:00..07:00:00"}},
      // Across the change: 24 hours by DTEND, a day on the wall clock by DURATION.
      {"DTSTART;TZID=Europe/Berlin:20270326T120000\nDTEND;TZID=Europe/Berlin:20270327T120000\n"
       "RRULE:FREQ=DAILY;COUNT=3\n", at(2027, 3, 1),
       {"2027-03-26T11:00:00..11:00:00", "2027-03-27T11:00:00..11:00:00", "2027-03-28T10:00:00..10:00:00"}},
      {"DTSTART;TZID=Europe/Berlin:20270326T120000\nDURATION:P1DT1H\nRRULE:FREQ=DAILY;COUNT=3\n", at(2027, 3, 1),
       {"2027-03-26T11:00:00..12:00:00", "2027-03-27T11:00:00..11:00:00", "2027-03-28T10:00:00..11:00:00"}},
      {"DTSTART;TZID=America/New_York:20271106T013000\nDURATION:PT1H\nRRULE:FREQ=DAILY;COUNT=2\n", at(2027, 11, 1),
       {"2027-11-06T05:30:00..06:30:00", "2027-11-07T05:30:00..06:30:00"}},
      // Whole days stay whole days of the calendar's zone.
      {"DTSTART;VALUE=DATE:20270313\nDTEND;VALUE=DATE:20270314\nRRULE:FREQ=DAILY;COUNT=2\n", at(2027, 3, 1),
       {"2027-03-13T05:00:00..05:00:00", "2027-03-14T05:00:00..04:00:00"}},
  };
  // The New York zone passed here affects the whole-day case; the others name their own TZID. On
  // 14 March that case runs from 05:00 UTC to 04:00 UTC of the next day, 23 hours.
  for (const auto& c : cases)
    EXPECT_EQ(listing(event(c.lines), c.from, at(2027, 12, 31), find_zone("America/New_York")), c.expected) << c.lines;
}

// Six alarms go in and four come out: one has no TRIGGER and one an unreadable TRIGGER. The
// component name may be in lower case, a missing ACTION reads as DISPLAY, and a given one is
// trimmed and put in capitals.
TEST(Occurrences, Alarms) {
  const auto object = parse_calendar_object(wrap(event(
      "DTSTART:20240110T100000Z\nDTEND:20240110T110000Z\n"
      "BEGIN:VALARM\nTRIGGER;RELATED=END:-PT5M\nEND:VALARM\n"
      "BEGIN:VALARM\nTRIGGER;VALUE=DATE-TIME:20240110T090000Z\nACTION: audio \nEND:VALARM\n"
      "BEGIN:valarm\nTRIGGER:PT5M\nEND:valarm\n"
      "BEGIN:VALARM\nTRIGGER:-PT90S\nACTION:EMAIL\nEND:VALARM\n"
      "BEGIN:VALARM\nACTION:DISPLAY\nEND:VALARM\n"
      "BEGIN:VALARM\nTRIGGER:soon\nEND:VALARM\n")));
  const auto list = expand_occurrences(object->calendar.components, at(2024, 1, 1), at(2024, 2, 1), {});
  ASSERT_EQ(list.size(), 1u);
  // Minutes before the start, negative when after it. Five minutes before the 11:00 end is 10:55,
  // hence -55; the absolute 09:00 gives 60; 90 seconds are cut to 1.
  EXPECT_EQ(list[0].alarms, (std::vector<Alarm>{{"DISPLAY", -55}, {"AUDIO", 60}, {"DISPLAY", -5}, {"EMAIL", 1}}));
}

TEST(Occurrences, BoundedWork) {
  // A million RDATE values and an endless SECONDLY rule both come back.
  std::string rdates = "RDATE:";
  // Odd entries are 10:00 and even ones 00:00, which is also DTSTART, so a million values leave
  // two distinct starts.
  for (int i = 0; i < 1000000; ++i) rdates += (i ? "," : "") + std::string("20240101T") + (i % 2 ? "1" : "0") + "00000Z";
  EXPECT_EQ(listing(event("DTSTART:20240101T000000Z\n" + rdates + "\n"), at(2024, 1, 1), at(2024, 1, 2)).size(), 2u);
  // The window holds over 31 million seconds; rrule_instance_cap stops the list at 10000.
  EXPECT_EQ(listing(event("DTSTART:20240101T000000Z\nRRULE:FREQ=SECONDLY\n"), at(2024, 1, 1), at(2025, 1, 1)).size(),
            10000u);
}

}  // namespace
}  // namespace nimbrel::ical
