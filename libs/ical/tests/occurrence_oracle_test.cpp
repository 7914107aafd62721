// Whole calendar objects (RRULE with COUNT or UNTIL, RDATE, EXDATE, overridden instances,
// zoned and UTC starts) against python3-recurring-ical-events on generated objects. The
// rules are ones whose DTSTART matches them, so that our DTSTART-first rule and COUNT
// counting DTSTART agree with the oracle's; windows stay far below the caps.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "libs/ical/calendar_object.h"
#include "libs/ical/date_value.h"
#include "testing/run_program.h"

namespace nimbrel::ical {
namespace {

// Midnight of the given day; the clock-change test below uses just its day number.
DateTime fixtures_day(int y, unsigned m, unsigned d) { return DateTime::midnight(days_from_ymd(y, m, d)); }

// One generated VCALENDAR and the window in which both implementations expand it.
struct ObjectSample {
  std::string text;
  DateTime from, to;
};



// The fixed seed repeats the same objects on each run of a build, so a failure can be reproduced.
// The draws share one generator: adding, removing or reordering a call of in() changes the samples
// after it.
std::vector<ObjectSample> generate_objects(std::size_t how_many) {
  std::mt19937 rng(5545);
  auto in = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  const char* zones[] = {"Europe/Berlin", "America/New_York", "UTC", "Australia/Sydney"};
  std::vector<ObjectSample> out;
  for (std::size_t n = 0; n < how_many; ++n) {
    const bool utc = in(0, 3) == 0;
    // A UTC start has no TZID and ends in Z. The zone is drawn just for the other three quarters,
    // so about 3 in 16 objects name UTC through a TZID instead.
    const std::string tzid = utc ? "" : std::string(";TZID=") + zones[in(0, 3)];
    const std::string z = utc ? "Z" : "";
    const DateTime start{days_from_ymd(2024, 1, 1) + in(0, 300), in(0, 23) * 3600 + in(0, 1) * 1800, 0};
    // EXDATE, RDATE and RECURRENCE-ID go through the same suffix as DTSTART, so that they name
    // times in the same form and zone.
    auto value = [&](const DateTime& t) { return format_basic_date_time(t) + z; };
    std::string event = "BEGIN:VEVENT\r\nUID:u" + std::to_string(n) + "\r\nDTSTART" + tzid + ":" + value(start) +
                        "\r\nDURATION:PT" + std::to_string(in(1, 3)) + "H\r\n";
    const int kind = in(0, 3);
    // The distance between instances is used for kinds 0 and 1 alone; the value for the other two
    // kinds is a filler.
    const int step_days = kind == 0 ? 1 : kind == 1 ? 7 : 1;
    std::string rule = kind == 0 ? "FREQ=DAILY" : kind == 1 ? "FREQ=WEEKLY" : kind == 2 ? "FREQ=MONTHLY" : "FREQ=DAILY;INTERVAL=3";
    if (in(0, 1)) rule += ";COUNT=" + std::to_string(in(2, 40));
    else rule += ";UNTIL=" + format_basic_date_time({start.days + in(10, 200), 235959, 0}).substr(0, 15) + "Z";
    event += "RRULE:" + rule + "\r\n";
    // Monthly and every-third-day rules are left out because their instances do not lie at
    // multiples of step_days. A weekly event from 1 March loses 15 and 29 March. With COUNT=2 the
    // rule ends before either date, so an EXDATE that matches nothing is covered too.
    if (kind != 2 && kind != 3 && in(0, 1)) {
      // Exclude the third and fifth instances.
      event += "EXDATE" + tzid + ":" + value({start.days + 2 * step_days, start.seconds, 0}) + "," +
               value({start.days + 4 * step_days, start.seconds, 0}) + "\r\n";
    }
    // The extra date may hit an instance the rule already gives, or lie beyond the end of the
    // rule.
    if (in(0, 1)) event += "RDATE" + tzid + ":" + value({start.days + in(1, 100), in(0, 23) * 3600, 0}) + "\r\n";
    event += "END:VEVENT\r\n";
    if (kind != 2 && kind != 3 && in(0, 1)) {
      // The second instance moved by a few hours.
      const DateTime original{start.days + step_days, start.seconds, 0};
      // The modulo keeps the moved instance on its own day: 22:00 plus five hours becomes 03:00 of
      // the same day, so an instance can also move backwards.
      const DateTime moved{original.days, (original.seconds + 3600 * in(1, 5)) % 86400, 0};
      event += "BEGIN:VEVENT\r\nUID:u" + std::to_string(n) + "\r\nRECURRENCE-ID" + tzid + ":" + value(original) +
               "\r\nDTSTART" + tzid + ":" + value(moved) + "\r\nDURATION:PT1H\r\nEND:VEVENT\r\n";
    }
    // The window may open before DTSTART or up to 30 days after it. Its edges lie seven seconds
    // past a minute while instances start and end on full or half hours, so no edge meets an
    // instance and the two sides need not agree on inclusive bounds.
    const DateTime from{start.days + in(-10, 30), 43200 + 60 * in(0, 59) + 7, 0};
    const DateTime to{from.days + in(20, 300), 43200 + 60 * in(0, 59) + 7, 0};
    out.push_back({"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + event + "END:VCALENDAR\r\n", from, to});
  }
  return out;
}

TEST(OccurrenceOracle, RecurringIcalEvents) {
  const auto samples = generate_objects(300);
  std::string input;
  // All objects go to one run of the script. The WINDOW line opens an object, END-OF-OBJECT closes
  // it, and the answer is one line per object in the same order.
  for (const auto& s : samples) input += "WINDOW " + format_basic_date_time(s.from) + " " + format_basic_date_time(s.to) + "\n" + s.text + "END-OF-OBJECT\n";
  const auto result = nimbrel::testing::run_program({NIMBREL_PYTHON3, NIMBREL_ORACLES "/recurring_events.py"}, {.input = input});
  ASSERT_TRUE(result && result->exit_code == 0);
  std::istringstream lines(result->output);
  std::string line;
  // The index outlives the loop so that the check after it notices a script that answered fewer
  // lines than there are samples.
  std::size_t differing = 0, i = 0, occurrences = 0;
  for (; std::getline(lines, line) && i < samples.size(); ++i) {
    const auto object = parse_calendar_object(samples[i].text);
    ASSERT_TRUE(object) << samples[i].text;
    std::vector<std::string> ours;
    for (const auto& o : expand_occurrences(object->calendar.components, samples[i].from, samples[i].to, {}))
      ours.push_back(format_basic_date_time(o.start) + "Z");
    // The times have a fixed width, so sorting them as text sorts them by time. The oracle's words
    // are compared in the order they arrive.
    std::sort(ours.begin(), ours.end());
    occurrences += ours.size();
    std::vector<std::string> theirs;
    std::istringstream words(line);
    for (std::string w; words >> w;) theirs.push_back(w);
    // The counter moves only when the lists differ. The first five differences are printed in
    // full, the rest are just counted.
    if (ours != theirs && ++differing <= 5)
      ADD_FAILURE() << samples[i].text << "window " << format_basic_date_time(samples[i].from) << " " << format_basic_date_time(samples[i].to)
                    << "\n ours:   " << ::testing::PrintToString(ours) << "\n theirs: " << ::testing::PrintToString(theirs);
  }
  EXPECT_EQ(i, samples.size());
  EXPECT_EQ(differing, 0u);
  // Two empty lists agree as well, so 300 samples must give more than 900 occurrences for the
  // agreement to mean something.
  EXPECT_GT(occurrences, 3 * samples.size()) << "the samples exercise too little";
}

// Daily events that meet a change of offset in zones of both hemispheres, their ends given by
// DTEND: each instance lasts as long as its event, as the reference has it. A wall time that
// occurs twice is its first occurrence (RFC 5545 3.3.5), where the reference takes the second:
// there the starts name the same wall time and the lengths still agree.
TEST(OccurrenceOracle, InstancesAcrossClockChangesKeepTheirLength) {
  struct Change {
    const char* zone;
    DateTime day;  // a day of the change, the events start a few days before
  } const changes[] = {{"America/New_York", fixtures_day(2027, 3, 14)},  {"America/New_York", fixtures_day(2027, 11, 7)},
                       {"Australia/Sydney", fixtures_day(2027, 4, 4)},   {"Australia/Sydney", fixtures_day(2027, 10, 3)},
                       {"Europe/Berlin", fixtures_day(2027, 3, 28)},     {"Europe/London", fixtures_day(2027, 10, 31)}};
  std::string input;
  std::vector<std::string> texts;
  // Six changes, seven start times and four lengths give 168 objects. The change is the outermost
  // loop, which the lookup by i / 28 below depends on.
  for (const auto& change : changes)
    for (int start_minutes : {0, 30, 90, 120, 150, 180, 1410})
      for (int length_minutes : {30, 60, 150, 1440}) {
        // Seven daily instances from three days before put the change on the fourth, with three
        // ordinary days on either side.
        const DateTime start{change.day.days - 3, start_minutes * 60, 0};
        // The end is reckoned on the wall clock: 23:30 plus 150 minutes is 02:00 of the next day.
        const DateTime end = *add_seconds(start, length_minutes * 60);
        std::string zoned = std::string(";TZID=") + change.zone + ":";
        texts.push_back("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:c\r\nDTSTART" + zoned +
                        format_basic_date_time(start) + "\r\nDTEND" + zoned + format_basic_date_time(end) +
                        "\r\nRRULE:FREQ=DAILY;COUNT=7\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        // SPANS asks for start/end pairs instead of starts. Ten days on either side leave room for
        // all seven instances.
        input += "SPANS " + format_basic_date_time({change.day.days - 10, 0, 0}) + " " +
                 format_basic_date_time({change.day.days + 10, 0, 0}) + "\n" + texts.back() + "END-OF-OBJECT\n";
      }
  const auto result = nimbrel::testing::run_program({NIMBREL_PYTHON3, NIMBREL_ORACLES "/recurring_events.py"}, {.input = input});
  ASSERT_TRUE(result && result->exit_code == 0);
  std::istringstream lines(result->output);
  std::string line;
  std::size_t compared = 0, i = 0;
  const auto read_basic = [](std::string_view text) { return *parse_date_value(text, std::nullopt, std::nullopt); };
  for (; std::getline(lines, line) && i < texts.size(); ++i) {
    const auto object = parse_calendar_object(texts[i]);
    ASSERT_TRUE(object);
    // Each change has 7 * 4 = 28 objects in a row, so object 30 belongs to changes[1]. Adding a
    // start time or a length means changing this divisor, here and in the window below.
    const Zone zone = *find_zone(changes[i / 28].zone);
    const auto ours = expand_occurrences(object->calendar.components, {changes[i / 28].day.days - 10, 0, 0},
                                         {changes[i / 28].day.days + 10, 0, 0}, {});
    std::vector<std::pair<DateTime, DateTime>> theirs;
    std::istringstream words(line);
    for (std::string w; words >> w;) {
      const auto slash = w.find('/');
      theirs.emplace_back(read_basic(w.substr(0, slash)).time, read_basic(w.substr(slash + 1)).time);
    }
    // This must stop the test, because the loop below indexes their list by the size of ours.
    ASSERT_EQ(ours.size(), theirs.size()) << texts[i] << line;
    for (std::size_t n = 0; n < ours.size(); ++n, ++compared) {
      // Comparing wall times accepts either reading of a repeated hour: on 7 November 2027 in New
      // York both 05:30Z and 06:30Z read 01:30.
      EXPECT_EQ(utc_to_local(zone, ours[n].start), utc_to_local(zone, theirs[n].first)) << texts[i] << line;
      EXPECT_EQ(seconds_between(ours[n].end, ours[n].start), seconds_between(theirs[n].second, theirs[n].first))
          << texts[i] << line;
    }
  }
  EXPECT_EQ(i, texts.size());
  // Seven instances for each of the 168 objects, 1176 in all; fewer would mean that both sides
  // lost the same ones.
  EXPECT_EQ(compared, 7 * texts.size());
}

}  // namespace
}  // namespace nimbrel::ical
