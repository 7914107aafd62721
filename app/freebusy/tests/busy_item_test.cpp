// The busy item built from one source object, and the comparison that keeps idle runs quiet.
#include <gtest/gtest.h>

#include "app/freebusy/free_busy.h"
#include "libs/ical/calendar_object.h"

namespace nimbrel::app::freebusy {
namespace {

// A fixed id lets the tests spell out the expected paths and UIDs as literals.
const codec::Ulid shared = *codec::Ulid::parse("01HZX3Q7N7B0V5Y8K4W2C6M9AD");

// Adds the calendar frame, so a case lists just its components, each line ending in CRLF.
std::optional<std::pair<std::string, std::string>> busy(std::string_view items, std::string_view name = "Team") {
  const auto object = ical::parse_calendar_object("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\n" + std::string(items) +
                                                  "END:VCALENDAR\r\n");
  EXPECT_TRUE(object);
  return busy_event_text(shared, name, object->calendar.components);
}

// The item's lines without DTSTAMP, between BEGIN:VEVENT and END:VEVENT.
std::string event_lines(const std::string& text) {
  const std::string stripped = strip_dtstamp_lines(text);
  // 13 is the length of "BEGIN:VEVENT" plus its LF. The search works on the stripped text because
  // the written calendar ends its lines with CRLF.
  const auto begin = stripped.find("BEGIN:VEVENT\n") + 13;
  return stripped.substr(begin, stripped.find("END:VEVENT") - begin);
}

// The source carries a title, place, description, alarm and a moved occurrence, and the exact
// comparison shows that none of them reaches the item. RDATE follows EXDATE in the source but
// precedes it in the result, as the code sets the order.
TEST(BusyItem, OnlyTimesAndTheSharedVault) {
  const auto item = busy(
      "BEGIN:VEVENT\r\nUID:e1\r\nSUMMARY:Dentist\r\nLOCATION:Main St\r\nDESCRIPTION:x\r\n"
      "DTSTART;TZID=Europe/Berlin:20240501T100000\r\nDTEND;TZID=Europe/Berlin:20240501T110000\r\n"
      "RRULE:FREQ=WEEKLY\r\nEXDATE;TZID=Europe/Berlin:20240508T100000\r\nRDATE:20240601T080000Z\r\n"
      "BEGIN:VALARM\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:e1\r\nRECURRENCE-ID;TZID=Europe/Berlin:20240515T100000\r\nSUMMARY:Moved\r\n"
      "DTSTART;TZID=Europe/Berlin:20240515T120000\r\nEND:VEVENT\r\n");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->first, "Calendar/Busy/01HZX3Q7N7B0V5Y8K4W2C6M9AD-e1.ics");
  EXPECT_EQ(event_lines(item->second),
            "UID:busy-01HZX3Q7N7B0V5Y8K4W2C6M9AD-e1\nDTSTART;TZID=Europe/Berlin:20240501T100000\n"
            "DTEND;TZID=Europe/Berlin:20240501T110000\nSUMMARY:Busy (Team)\nRRULE:FREQ=WEEKLY\n"
            "RDATE:20240601T080000Z\nEXDATE;TZID=Europe/Berlin:20240508T100000\n"
            "X-NIMBREL-SOURCE:01HZX3Q7N7B0V5Y8K4W2C6M9AD\n");
  // PRODID lies outside the event and DTSTAMP is stripped by event_lines, so both are looked up in
  // the raw text.
  EXPECT_NE(item->second.find("PRODID:-//Nimbrel//busy//EN\r\n"), std::string::npos);
  EXPECT_NE(item->second.find("\r\nDTSTAMP:"), std::string::npos);
}

// The task shows DUE standing in for DTEND, the output being a VEVENT all the same, and the comma
// in the vault's name being escaped. The all-day case shows that VALUE=DATE travels with the value
// when the start also serves as the end.
TEST(BusyItem, EndsAndNames) {
  const struct {
    std::string items;
    std::string name;
    std::string lines;
  } cases[] = {
      {"BEGIN:VTODO\r\nUID:t\r\nDTSTART:20240501T100000Z\r\nDUE:20240502T100000Z\r\nEND:VTODO\r\n", "a,b",
       "UID:busy-01HZX3Q7N7B0V5Y8K4W2C6M9AD-t\nDTSTART:20240501T100000Z\nDTEND:20240502T100000Z\nSUMMARY:Busy (a\\,b)\n"},
      {"BEGIN:VEVENT\r\nUID:d\r\nDTSTART:20240501T100000Z\r\nDURATION:PT1H\r\nEND:VEVENT\r\n", "Team",
       "UID:busy-01HZX3Q7N7B0V5Y8K4W2C6M9AD-d\nDTSTART:20240501T100000Z\nDTEND:20240501T100000Z\nSUMMARY:Busy (Team)\n"},
      {"BEGIN:VEVENT\r\nUID:a\r\nDTSTART;VALUE=DATE:20240501\r\nEND:VEVENT\r\n", "Team",
       "UID:busy-01HZX3Q7N7B0V5Y8K4W2C6M9AD-a\nDTSTART;VALUE=DATE:20240501\nDTEND;VALUE=DATE:20240501\nSUMMARY:Busy (Team)\n"},
  };
  for (const auto& c : cases) {
    const auto item = busy(c.items, c.name);
    ASSERT_TRUE(item) << c.items;
    EXPECT_EQ(event_lines(item->second), c.lines + "X-NIMBREL-SOURCE:01HZX3Q7N7B0V5Y8K4W2C6M9AD\n");
  }
  // Without DTSTART there is no time to publish, so no item comes back.
  EXPECT_FALSE(busy("BEGIN:VJOURNAL\r\nUID:j\r\nSUMMARY:no start\r\nEND:VJOURNAL\r\n"));
}

// The first two inputs differ in stamp and line endings yet give the same text, which is what lets
// a run skip an unchanged item. The third shows that the match is case-sensitive and bound to the
// line's start.
TEST(BusyItem, StripDtstampLines) {
  EXPECT_EQ(strip_dtstamp_lines("A\r\nDTSTAMP:1\r\nB\r\n"), "A\nB");
  EXPECT_EQ(strip_dtstamp_lines("A\nDTSTAMP:2\nB"), "A\nB");
  EXPECT_EQ(strip_dtstamp_lines("dtstamp:1\r\nX-DTSTAMPED:1\r\n"), "dtstamp:1\nX-DTSTAMPED:1");
  EXPECT_EQ(strip_dtstamp_lines(""), "");
}

}  // namespace
}  // namespace nimbrel::app::freebusy
