/*
 * Checks the text produced when events are created and edited, mostly byte for byte, including
 * line ends and the order of lines. Tests fill an EventFields, pass it to new_calendar_object or
 * edit_calendar_object with a fixed current time, and then search the text or parse it again.
 * Editing is tested as a merge: fields that are set replace their lines, while unknown lines,
 * other components and alarms that were not given must survive. The final tests cover the zone
 * definitions written along with repeating events, which are read back and compared with the zone
 * data.
 */
#include "libs/ical/event_writer.h"

#include <gtest/gtest.h>

#include "libs/ical/defined_zones.h"
#include "libs/ical/tests/test_times.h"
#include "libs/ical/zone_definition.h"

namespace nimbrel::ical {
namespace {

using fixtures::at;

// A fixed clock, so CREATED, DTSTAMP and LAST-MODIFIED have known values: 20240601T120000Z.
const DateTime now = at(2024, 6, 1, 12, 0, 0);

// The base event from which tests change just the field in question: 08:00 to 09:00 UTC, with no
// rule and no alarms set. The comma in the summary makes escaping show up in the expected output
// as a\,b.
EventFields timed() {
  EventFields f;
  f.summary = "a,b";
  f.start = EventTime::date_time(at(2024, 5, 1, 8));
  f.end = EventTime::date_time(at(2024, 5, 1, 9));
  return f;
}

TEST(WriteEvents, NewObjectLines) {
  EventFields f = timed();
  f.rrule = "FREQ=WEEKLY;COUNT=2";
  // Set but empty is not the same as absent: it writes a LOCATION line with no value.
  f.location = "";
  f.description = "line\nnext";
  // Minutes count back from the start, so 15 becomes -PT15M and -5, five minutes after it, becomes
  // PT5M. Actions are trimmed and put in capitals. DISPLAY takes the event's summary as
  // description, EMAIL takes it as subject too, and AUDIO gets neither.
  f.alarms = std::vector<Alarm>{{"display", 15}, {" audio ", 0}, {"Email", -5}};
  const auto text = new_calendar_object(f, "id;1", now);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Nimbrel//Nimbrel//EN\r\nBEGIN:VEVENT\r\n"
            "UID:id\\;1\r\nCREATED:20240601T120000Z\r\nSUMMARY:a\\,b\r\n"
            "DTSTART:20240501T080000Z\r\nDTEND:20240501T090000Z\r\nRRULE:FREQ=WEEKLY;COUNT=2\r\n"
            "LOCATION:\r\nDESCRIPTION:line\\nnext\r\nDTSTAMP:20240601T120000Z\r\nLAST-MODIFIED:20240601T120000Z\r\n"
            "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:a\\,b\r\nEND:VALARM\r\n"
            "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:PT0M\r\nEND:VALARM\r\n"
            "BEGIN:VALARM\r\nACTION:EMAIL\r\nTRIGGER:PT5M\r\nDESCRIPTION:a\\,b\r\nSUMMARY:a\\,b\r\nEND:VALARM\r\n"
            "END:VEVENT\r\nEND:VCALENDAR\r\n");
  // What it wrote reads back as the same event.
  const auto object = parse_calendar_object(*text);
  ASSERT_TRUE(object);
  const auto list = expand_occurrences(object->calendar.components, at(2024, 5, 1), at(2024, 6, 1), {});
  // A weekly rule with COUNT=2 gives 1 and 8 May, both inside the window.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].uid, "id;1");
  EXPECT_EQ(list[0].summary, "a,b");
  EXPECT_EQ(list[0].alarms, (std::vector<Alarm>{{"DISPLAY", 15}, {"AUDIO", 0}, {"EMAIL", -5}}));

  EventFields all_day = timed();
  all_day.start = EventTime::date(days_from_ymd(2024, 5, 1));
  // The end of an all-day event is exclusive, so 2 May makes this a one-day event.
  all_day.end = EventTime::date(days_from_ymd(2024, 5, 2));
  // The line breaks at both ends of the search text make it match complete, adjacent lines.
  EXPECT_NE(new_calendar_object(all_day, "x", now)->find("\r\nDTSTART;VALUE=DATE:20240501\r\nDTEND;VALUE=DATE:20240502\r\n"),
            std::string::npos);
}

TEST(WriteEvents, Refusals) {
  EventFields f = timed();
  f.alarms = std::vector<Alarm>{{"SMS", 5}};
  EXPECT_EQ(new_calendar_object(f, "x", now).error().message(), "value: alarm action SMS: DISPLAY, AUDIO or EMAIL");
  f.alarms = std::vector<Alarm>{{"", 5}};
  EXPECT_EQ(new_calendar_object(f, "x", now).error().message(), "value: alarm action : DISPLAY, AUDIO or EMAIL");
  // The alarms must go first, or their error could be reported in place of the one for the rule.
  f.alarms.reset();
  f.rrule = "COUNT=2";
  EXPECT_EQ(new_calendar_object(f, "x", now).error().message(), "value: RRULE no FREQ: COUNT=2");
  // A rule carrying a line break would add lines to the file.
  f.rrule = "FREQ=DAILY;X-A=1\r\nATTENDEE:mailto:x@example.org";
  EXPECT_FALSE(new_calendar_object(f, "x", now));
  // The only event here has a RECURRENCE-ID, so it is an override with no series to belong to, and
  // an edit without a recurrence_id finds nothing to change.
  EXPECT_EQ(edit_calendar_object(timed(), "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:x\nRECURRENCE-ID:20240101T000000Z\nEND:VEVENT\nEND:VCALENDAR\n", now)
                .error()
                .message(),
            "invalid: no master component");
  EXPECT_EQ(edit_calendar_object(timed(), "BEGIN:VCARD\nEND:VCARD\n", now).error().message(), "invalid: expected one VCALENDAR");
}

TEST(WriteEvents, NoGeneratedLineHoldsALineBreak) {
  EventFields f = timed();
  // Covers CRLF, a lone CR and a lone LF, around words that would close the event if they reached
  // a line of their own. The UID below tries to open a second component in the same way.
  f.summary = "a\r\nEND:VEVENT\rb\nc";
  f.location = "x\ry";
  f.description = "\n\n";
  f.alarms = std::vector<Alarm>{{"DISPLAY", 1}};
  const auto text = new_calendar_object(f, "u\r\nBEGIN:VTODO", now);
  ASSERT_TRUE(text);
  const auto object = parse_calendar_object(*text);
  ASSERT_TRUE(object);
  ASSERT_EQ(object->calendar.components.size(), 1u);
  // Stops at each CR or LF and requires a CRLF pair to begin there, then steps over both
  // characters. A lone LF, or a CR without its LF, fails at its position.
  for (std::size_t pos = 0; (pos = text->find_first_of("\r\n", pos)) != std::string::npos; pos += 2)
    EXPECT_EQ(text->compare(pos, 2, "\r\n"), 0) << "a lone line break at " << pos;
}

// An object from another program, with things an edit must not lose: a mixed-case property, a line
// folded at its own place, an unknown child component and an overridden instance. Its start, 10:00
// in Paris, is the 08:00 UTC of timed(), and its length is given as DURATION, not DTEND.
constexpr std::string_view existing =
    "BEGIN:VCALENDAR\r\n"
    "PRODID:-//Other//EN\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Paris\r\nEND:VTIMEZONE\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:e1\r\n"
    "SEQUENCE:3\r\n"
    "DTSTART;TZID=Europe/Paris:20240501T100000\r\n"
    "DURATION:PT1H\r\n"
    "X-custom;X-P=1:kept\r\n"
    "CATEGORIES:one,two,three,four,five,six,seven,eight,nine,ten,eleven,twelve\r\n"
    " ,thirteen\r\n"
    "SUMMARY:old\r\n"
    "RRULE:FREQ=DAILY\r\n"
    "BEGIN:VALARM\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n"
    "BEGIN:VALARM\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\n"
    "BEGIN:X-CHILD\r\nX:1\r\nEND:X-CHILD\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:e1\r\nRECURRENCE-ID:20240502T080000Z\r\nSUMMARY:moved\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

TEST(WriteEvents, EditKeepsWhatItDoesNotManage) {
  // timed() has no rule, so the RRULE line goes. DURATION gives way to a DTEND of 09:00 UTC,
  // written as 11:00 in Paris. SEQUENCE rises from 3 to 4, and the alarms stay because none were
  // given.
  const auto edited = edit_calendar_object(timed(), existing, now);
  ASSERT_TRUE(edited);
  EXPECT_EQ(*edited,
            "BEGIN:VCALENDAR\r\nPRODID:-//Other//EN\r\n"
            "BEGIN:VTIMEZONE\r\nTZID:Europe/Paris\r\nEND:VTIMEZONE\r\n"
            // The zoned start names the same time: its line stays; the end follows its zone.
            "BEGIN:VEVENT\r\nUID:e1\r\nSEQUENCE:4\r\nDTSTART;TZID=Europe/Paris:20240501T100000\r\n"
            "X-custom;X-P=1:kept\r\n"
            "CATEGORIES:one,two,three,four,five,six,seven,eight,nine,ten,eleven,twelve\r\n ,thirteen\r\n"
            "SUMMARY:a\\,b\r\nDTEND;TZID=Europe/Paris:20240501T110000\r\n"
            "DTSTAMP:20240601T120000Z\r\nLAST-MODIFIED:20240601T120000Z\r\n"
            "BEGIN:VALARM\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n"
            "BEGIN:VALARM\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\n"
            "BEGIN:X-CHILD\r\nX:1\r\nEND:X-CHILD\r\n"
            "END:VEVENT\r\n"
            "BEGIN:VEVENT\r\nUID:e1\r\nRECURRENCE-ID:20240502T080000Z\r\nSUMMARY:moved\r\nEND:VEVENT\r\n"
            "END:VCALENDAR\r\n");

  // Two alarms for two: the first keeps its VALARM with a new trigger, the other is new; they
  // stand where the old ones stood.
  EventFields two = timed();
  two.alarms = std::vector<Alarm>{{"DISPLAY", 1}, {"AUDIO", 2}};
  const auto replaced = parse_calendar_object(*edit_calendar_object(two, existing, now));
  // Component 0 is the VTIMEZONE and component 1 the series itself; the overridden instance comes
  // after them.
  const auto& children = replaced->calendar.components[1].components;
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[2].name, "X-CHILD");
  // The old VALARM held nothing but a TRIGGER, and keeping it means that no ACTION line is added
  // even though the given alarm names DISPLAY.
  EXPECT_EQ(children[0].properties.size(), 1u);
  EXPECT_EQ(children[0].properties[0].value, "-PT1M");
  // A newly written VALARM starts with ACTION, followed by TRIGGER.
  EXPECT_EQ(children[1].properties[0].value, "AUDIO");
  EXPECT_EQ(children[1].properties[1].value, "-PT2M");

  EventFields none = timed();
  // An empty list removes every alarm, unlike an unset one, which leaves them alone. X-CHILD is
  // then the only child left.
  none.alarms = std::vector<Alarm>{};
  EXPECT_EQ(parse_calendar_object(*edit_calendar_object(none, existing, now))->calendar.components[1].components.size(), 1u);
}

// The alarms of an event as calendar_events lists them, given back with a new title: each
// VALARM stays byte for byte, its recipient, texts, repeat, END relation and absolute time with
// it. Only the one whose minutes change gets a new TRIGGER, the rest of it kept; one taken out
// is gone, one added is new.
TEST(WriteEvents, AlarmsListedAsTheyWereStayAsTheyWere) {
  const std::string email = "BEGIN:VALARM\r\nACTION:EMAIL\r\nTRIGGER:-PT30M\r\nATTENDEE:mailto:ann@example.org\r\n"
                            "SUMMARY:Own subject\r\nDESCRIPTION:Own body\r\nEND:VALARM\r\n";
  const std::string display = "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:Leave now\r\n"
                              "REPEAT:2\r\nDURATION:PT5M\r\nEND:VALARM\r\n";
  const std::string after_end = "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER;RELATED=END:-PT10M\r\n"
                                "DESCRIPTION:Wrap up\r\nEND:VALARM\r\n";
  const std::string absolute = "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER;VALUE=DATE-TIME:20240501T070000Z\r\n"
                               "END:VALARM\r\n";
  const std::string file = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:e\r\nDTSTART:20240501T080000Z\r\n"
                           "DTEND:20240501T090000Z\r\nSUMMARY:Trip\r\n" +
                           email + display + after_end + absolute + "END:VEVENT\r\nEND:VCALENDAR\r\n";
  // The occurrence list is a temporary, so its alarms are copied out within this statement.
  const auto listed = expand_occurrences(parse_calendar_object(file)->calendar.components, at(2024, 5, 1),
                                         at(2024, 5, 2), {})[0].alarms;
  // Everything is counted from the start at 08:00. Ten minutes before the end at 09:00 is 08:50,
  // so that alarm lists as -50, and the absolute 07:00 lists as 60.
  ASSERT_EQ(listed, (std::vector<Alarm>{{"EMAIL", 30}, {"DISPLAY", 15}, {"DISPLAY", -50}, {"AUDIO", 60}}));
  // Alarms are paired with the file's VALARMs by content, not by position, so a reordered list
  // reorders the blocks unchanged. In the third case 60 minutes fits no DISPLAY alarm, so it takes
  // over the one left unclaimed, the 15-minute one, with its own text and repeat.
  struct Case {
    std::vector<Alarm> given;
    std::string alarms;  // the VALARMs of the edited file
  } const cases[] = {
      {listed, email + display + after_end + absolute},
      // In another order: each its own.
      {{listed[3], listed[0], listed[1], listed[2]}, absolute + email + display + after_end},
      {{listed[0], {"DISPLAY", 60}, listed[2], listed[3]},
       email + "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT60M\r\nDESCRIPTION:Leave now\r\nREPEAT:2\r\n"
               "DURATION:PT5M\r\nEND:VALARM\r\n" + after_end + absolute},
      {{listed[0], listed[2]}, email + after_end},
      {{listed[0], listed[1], listed[2], listed[3], {"display", 5}},
       email + display + after_end + absolute +
           "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT5M\r\nDESCRIPTION:Trip again\r\nEND:VALARM\r\n"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EventFields f = timed();
    // The new title must not leak into alarms that carry their own text; it appears just in the
    // alarm that is added.
    f.summary = "Trip again";
    f.alarms = c.given;
    const auto edited = edit_calendar_object(f, file, now);
    ASSERT_TRUE(edited);
    const std::size_t first = edited->find("BEGIN:VALARM");
    // Cuts from the first BEGIN:VALARM through the last END:VALARM; the 12 is the length of that
    // end line with its CRLF. With no alarm in the text the result is empty, which is what the
    // last case expects.
    const std::string alarms =
        first == std::string::npos ? "" : edited->substr(first, edited->rfind("END:VALARM\r\n") + 12 - first);
    EXPECT_EQ(alarms, c.alarms) << ::testing::PrintToString(c.given);
  }
  // Absent alarms leave the file's alone.
  EventFields f = timed();
  EXPECT_NE(edit_calendar_object(f, file, now)->find(email + display + after_end + absolute), std::string::npos);
}

// An overridden instance is edited on its own: its lines change, the series and its other
// instances stay as they were, and it takes no repeat rule.
TEST(WriteEvents, AnOverriddenInstanceIsEditedAlone) {
  const std::string master = "BEGIN:VEVENT\r\nUID:e\r\nDTSTART;TZID=Europe/Paris:20240501T100000\r\n"
                             "DTEND;TZID=Europe/Paris:20240501T110000\r\nSUMMARY:late daily\r\n"
                             "RRULE:FREQ=DAILY;COUNT=5\r\nEND:VEVENT\r\n";
  const std::string moved = "BEGIN:VEVENT\r\nUID:e\r\nRECURRENCE-ID;TZID=Europe/Paris:20240503T100000\r\n"
                            "DTSTART;TZID=Europe/Paris:20240503T150000\r\nDTEND;TZID=Europe/Paris:20240503T160000\r\n"
                            "SUMMARY:late daily (moved)\r\nEND:VEVENT\r\n";
  const std::string file = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + master + moved + "END:VCALENDAR\r\n";
  EventFields f;
  f.summary = "late daily (moved again)";
  f.start = EventTime::date_time(at(2024, 5, 3, 14));
  f.end = EventTime::date_time(at(2024, 5, 3, 15));
  // Given on purpose: an instance must not take over a rule, and the RRULE check below fails if it
  // does.
  f.rrule = "FREQ=DAILY;COUNT=5";
  // Names the instance by its original place in the series, 08:00 UTC or 10:00 in Paris, not by
  // the 15:00 it was moved to.
  f.recurrence_id = at(2024, 5, 3, 8);
  const auto edited = edit_calendar_object(f, file, now);
  ASSERT_TRUE(edited) << edited.error().message();
  EXPECT_NE(edited->find(master), std::string::npos) << *edited;
  EXPECT_NE(edited->find("RECURRENCE-ID;TZID=Europe/Paris:20240503T100000\r\nDTSTART;TZID=Europe/Paris:20240503T160000\r\n"
                         "DTEND;TZID=Europe/Paris:20240503T170000\r\nSUMMARY:late daily (moved again)\r\n"),
            std::string::npos)
      << *edited;
  // The first and last RRULE are at the same place, so the series' own rule is the only one in the
  // file.
  EXPECT_EQ(edited->find("RRULE"), edited->rfind("RRULE"));
  // 4 May belongs to the series of five days but has no component of its own, so the edit is
  // refused and no override is created.
  f.recurrence_id = at(2024, 5, 4, 8);
  EXPECT_EQ(edit_calendar_object(f, file, now).error().message(), "invalid: no overridden instance at 20240504T080000Z");
}

TEST(WriteEvents, Sequence) {
  // Returns the SEQUENCE value after one edit, or "none" if there is no such line. An empty
  // argument leaves the line out of the input. The name is written in lower case to show that it
  // is matched regardless of case.
  auto sequence_after = [](std::string_view value) -> std::string {
    const std::string text = "BEGIN:VCALENDAR\nBEGIN:VTODO\nUID:t\n" +
                             (value.empty() ? std::string() : "sequence:" + std::string(value) + "\n") +
                             "END:VTODO\nEND:VCALENDAR\n";
    const auto edited = edit_calendar_object(timed(), text, now);
    const auto object = parse_calendar_object(*edited);
    const Property* p = find_property(object->calendar.components[0].properties, "SEQUENCE");
    return p ? p->value : "none";
  };
  EXPECT_EQ(sequence_after("3"), "4");
  EXPECT_EQ(sequence_after(" +7 "), "8");
  EXPECT_EQ(sequence_after("x"), "0");
  // 4294967295 is the largest 32-bit unsigned value. It can still be reached, but counting on from
  // it starts again at 0, as do negative and unreadable values.
  EXPECT_EQ(sequence_after("4294967294"), "4294967295");
  EXPECT_EQ(sequence_after("4294967295"), "0");
  EXPECT_EQ(sequence_after("-1"), "0");
  // An edit raises a sequence number that is there but does not introduce one.
  EXPECT_EQ(sequence_after(""), "none");
}

TEST(WriteEvents, Triggers) {
  // The sign turns around between minutes before the start and the trigger. The smallest 64-bit
  // number has no positive counterpart in its own type, so its digits cannot come from a plain
  // negation.
  struct Case {
    std::int64_t minutes;
    std::string_view trigger;
  } const cases[] = {{15, "-PT15M"}, {0, "PT0M"}, {-5, "PT5M"},
                     {std::numeric_limits<std::int64_t>::min(), "PT9223372036854775808M"}};
  // Index 1 is the TRIGGER, which follows ACTION.
  for (const auto& c : cases) EXPECT_EQ(write_alarm({"DISPLAY", c.minutes}, "s")->properties[1].value, c.trigger);
}

}  // namespace
}  // namespace nimbrel::ical

namespace nimbrel::ical {
namespace {

// A repeating event is written on its zone's wall clock with that zone's definition; one that
// does not repeat, or whose zone is UTC all along, stays in UTC.
TEST(WriteEvents, RepeatingEventsKeepTheirZonesClock) {
  const auto berlin = find_zone("Europe/Berlin");
  ASSERT_TRUE(berlin);
  EventFields f;
  f.summary = "Stand-up";
  // 08:00 UTC is 09:00 in Berlin here, six days before summer time begins on 28 March 2027. A
  // weekly rule kept in UTC would move to 10:00 local from the following week.
  f.start = EventTime::date_time(at(2027, 3, 22, 8));
  f.end = EventTime::date_time(at(2027, 3, 22, 8, 30));
  f.zone = berlin;
  f.rrule = "FREQ=WEEKLY";
  const auto weekly = new_calendar_object(f, "w", now);
  ASSERT_TRUE(weekly);
  EXPECT_NE(weekly->find("DTSTART;TZID=Europe/Berlin:20270322T090000\r\nDTEND;TZID=Europe/Berlin:20270322T093000\r\n"),
            std::string::npos)
      << *weekly;
  // The summer part begins at the first change after the start. The winter part begins in October
  // 2026, before the event, because the first occurrence already needs its offset. Both DTSTART
  // values are read on the clock in use just before the change.
  EXPECT_NE(weekly->find("BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
                         "BEGIN:DAYLIGHT\r\nDTSTART:20270328T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
                         "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nTZNAME:CEST\r\nEND:DAYLIGHT\r\n"
                         "BEGIN:STANDARD\r\nDTSTART:20261025T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
                         "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nTZNAME:CET\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"),
            std::string::npos)
      << *weekly;

  EventFields single = f;
  single.rrule.reset();
  EventFields in_utc = f;
  in_utc.zone = find_zone("Etc/UTC");
  // Either reason is enough alone: one event has a zone but no rule, the other a rule but a zone
  // without any offset.
  for (const EventFields& fields : {single, in_utc}) {
    const auto text = new_calendar_object(fields, "u", now);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("DTSTART:20270322T080000Z\r\n"), std::string::npos) << *text;
    EXPECT_EQ(text->find("VTIMEZONE"), std::string::npos) << *text;
  }

  // A single event made repeating by an edit is written as a new repeating one; one that
  // repeated in UTC already keeps UTC, which its exceptions name.
  const auto edited = edit_calendar_object(f, *new_calendar_object(single, "u", now), now);
  ASSERT_TRUE(edited);
  EXPECT_NE(edited->find("DTSTART;TZID=Europe/Berlin:20270322T090000\r\n"), std::string::npos) << *edited;
  // The first and last match coincide, so the edit does not write the definition twice.
  EXPECT_EQ(edited->find("BEGIN:VTIMEZONE"), edited->rfind("BEGIN:VTIMEZONE"));
  EventFields utc_weekly = f;
  // A repeating event without a zone is written in UTC. The edit below passes Berlin again, and
  // the start still has to stay in UTC.
  utc_weekly.zone.reset();
  const auto kept = edit_calendar_object(f, *new_calendar_object(utc_weekly, "u", now), now);
  ASSERT_TRUE(kept);
  EXPECT_NE(kept->find("DTSTART:20270322T080000Z\r\n"), std::string::npos) << *kept;
}

// The definition tells the offsets the zone data tell, hour by hour over the ten years it
// covers, for zones with yearly rules, without daylight-saving time and with changes that
// follow no yearly rule.
TEST(WriteEvents, ZoneDefinitionsAgreeWithTheZoneData) {
  for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Tokyo",
                           "Africa/Casablanca", "America/Santiago", "Asia/Tehran"}) {
    const auto zone = find_zone(name);
    ASSERT_TRUE(zone) << name;
    const DateTime from = at(2027, 3, 22, 8);
    const auto definition = zone_definition(*zone, from);
    ASSERT_TRUE(definition) << name;
    // Reads the definition back through the VTIMEZONE reader, so writer and reader are tested
    // together, and a mismatch can come from either.
    const auto defined = zone_from_vtimezone(*definition);
    ASSERT_TRUE(defined) << name << "\n" << write_calendar(*definition);
    // 87,600 hourly steps are ten years of 365 days. With three leap days in that stretch, the
    // loop ends three days short of the tenth anniversary.
    for (std::int64_t hour = 0; hour < 24 * 365 * 10; ++hour) {
      const DateTime t = *add_seconds(from, hour * 3600);
      // Stops at the first wrong hour; going on could print the whole definition thousands of
      // times.
      ASSERT_EQ(defined->offset_at(t), zone->offset_at(t))
          << name << " at " << format_basic_date_time(t) << "\n" << write_calendar(*definition);
    }
  }
}

}  // namespace
}  // namespace nimbrel::ical
