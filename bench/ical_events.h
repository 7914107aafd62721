/*
 * Builds calendar texts from a generator with a fixed seed, so that benchmarks calling it with the
 * same arguments in one build work on identical input. Each text is a complete VCALENDAR with one
 * VEVENT and no VTIMEZONE, so the event is the first component a reader finds. Random draws choose
 * the start, the rule and the alarm, while the index makes the UID and summary unique.
 */
#pragma once
// Generated calendar objects for the calendar benchmarks: one event per text, about 600
// bytes, some lines folded, some with VALARMs, some recurring.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace nimbrel::bench {

// The draw in generate_events uses the fixed range 0 to 9 for these ten entries; change both
// together.
inline const char* const bench_rules[] = {
    "FREQ=DAILY",
    "FREQ=DAILY;INTERVAL=2",
    "FREQ=WEEKLY;BYDAY=MO,WE,FR",
    "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH",
    "FREQ=MONTHLY;BYMONTHDAY=15",
    "FREQ=MONTHLY;BYDAY=-1FR",
    "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
    "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU",
    "FREQ=DAILY;BYHOUR=9,17",
    "FREQ=WEEKLY;COUNT=40",
};

// `recurring`: every event gets one of bench_rules, with DTSTART in 2024.
inline std::vector<std::string> generate_events(std::size_t count, bool recurring) {
  std::mt19937 rng(42);
  auto in = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  std::vector<std::string> out;
  out.reserve(count);
  char line[160];
  for (std::size_t i = 0; i < count; ++i) {
    std::string t = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Nimbrel bench//EN\r\nBEGIN:VEVENT\r\n";
    std::snprintf(line, sizeof line, "UID:%08zx-4e14-4a10-8753-f2feeb9d060e@bench.example\r\n", i);
    t += line;
    t += "DTSTAMP:20240101T120000Z\r\n";
    // Days stop at 28 so that every month has the date. Hours stop at 18, so the latest event runs
    // from 18:00 to 19:30.
    const int month = in(1, 12), day = in(1, 28), hour = in(7, 18);
    std::snprintf(line, sizeof line, "DTSTART;TZID=Europe/Berlin:2024%02d%02dT%02d0000\r\n", month, day, hour);
    t += line;
    std::snprintf(line, sizeof line, "DTEND;TZID=Europe/Berlin:2024%02d%02dT%02d3000\r\n", month, day, hour + 1);
    t += line;
    // Without `recurring`, about one event in four still gets a rule.
    if (recurring || in(0, 3) == 0) t += std::string("RRULE:") + bench_rules[static_cast<std::size_t>(in(0, 9))] + "\r\n";
    t += "SUMMARY:Project meeting number " + std::to_string(i) + " with the whole team\r\n";
    t += "LOCATION:Room 4.12\\, second floor\\, main building\r\n";
    // Unfolding removes the line break and one space: "an" and "y" join to "any", while the second
    // fold keeps its other space before "open".
    t += "DESCRIPTION:Agenda: review of the last sprint\\, planning of the next one\\, an\r\n"
         " y other business. Please bring the figures of the quarter and the list of\r\n"
         "  open questions.\r\n";
    t += "ORGANIZER;CN=\"Doe, Jane\":mailto:jane.doe@bench.example\r\n";
    t += "CATEGORIES:WORK,MEETING\r\n";
    if (in(0, 1)) t += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n";
    t += "END:VEVENT\r\nEND:VCALENDAR\r\n";
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace nimbrel::bench
