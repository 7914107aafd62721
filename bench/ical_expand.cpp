// Expanding one year of 1,000 recurring events of mixed rules with expand_occurrences,
// against libical's icalrecur_iterator on the same rules, starts and window; best of
// several runs each. Ours counts the occurrences that overlap the window in UTC (records
// built, alarms read), libical the instances that start inside it on the wall clock.
#include <libical/ical.h>

#include <algorithm>
#include <cstdio>

#include "bench/bench_support.h"
#include "bench/ical_events.h"
#include "libs/ical/calendar_object.h"

using namespace nimbrel::bench;
namespace ical = nimbrel::ical;

// Both sides get their input parsed before any clock starts, so only the expansion is measured.
int main() {
  const auto texts = generate_events(1000, true);
  std::vector<ical::CalendarObject> objects;
  // What libical needs for one event, kept by value so that the timed loop does no text parsing.
  struct Rule {
    icalrecurrencetype recur;
    icaltimetype start;
  };
  std::vector<Rule> rules;
  for (const auto& t : texts) {
    auto object = ical::parse_calendar_object(t);
    if (!object) return 1;
    const auto& event = object->calendar.components.front();
    // Both pointers are used without a null check, which relies on generate_events(…, true)
    // writing a rule and a start into every text. They point into object, so the values are
    // converted before object is moved away below.
    const auto* rrule = ical::find_property(event.properties, "RRULE");
    const auto* dtstart = ical::find_property(event.properties, "DTSTART");
    rules.push_back({icalrecurrencetype_from_string(rrule->value.c_str()), icaltime_from_string(dtstart->value.c_str())});
    objects.push_back(std::move(*object));
  }
  const auto zone = ical::find_zone("Europe/Berlin");
  // The window is the whole of 2024, a leap year of 366 days, with its end at the first midnight
  // of 2025.
  const ical::DateTime from{ical::days_from_ymd(2024, 1, 1), 0, 0}, to{ical::days_from_ymd(2025, 1, 1), 0, 0};
  const icaltimetype window_start = icaltime_from_string("20240101T000000");
  const icaltimetype window_end = icaltime_from_string("20250101T000000");

  constexpr int runs = 5;
  double ours_best = 1e9, libical_best = 1e9;
  std::size_t ours_count = 0, libical_count = 0;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    // The counts start again in each run, so the printed figures are those of one pass and not the
    // sum of five.
    ours_count = 0;
    for (const auto& o : objects) ours_count += ical::expand_occurrences(o.calendar.components, from, to, zone).size();
    ours_best = std::min(ours_best, seconds_since(start));

    start = Clock::now();
    libical_count = 0;
    for (const auto& r : rules) {
      icalrecur_iterator* it = icalrecur_iterator_new(r.recur, r.start);
      for (icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t); t = icalrecur_iterator_next(it)) {
        // Instances come in ascending order, so the first one at or past the end finishes the
        // rule. Most rules have no COUNT or UNTIL and would otherwise run on far beyond the
        // window. FREQ=DAILY from 1 March counts 306 instances, up to 31 December, and stops at 1
        // January.
        if (icaltime_compare(t, window_end) >= 0) break;
        if (icaltime_compare(t, window_start) >= 0) ++libical_count;
      }
      icalrecur_iterator_free(it);
    }
    libical_best = std::min(libical_best, seconds_since(start));
  }
  const double ratio = ours_best / libical_best;
  std::printf("Expanding 1,000 recurring events over 2024, best of %d\n", runs);
  std::printf("  expand_occurrences   %.3f s  %zu occurrences (records built)\n", ours_best, ours_count);
  std::printf("  icalrecur_iterator   %.3f s  %zu instances\n", libical_best, libical_count);
  std::printf("  ratio our_time / libical_time = %.2f (goal <= 1.0: %s)\n", ratio, ratio <= 1.0 ? "met" : "NOT met");
  return 0;
}
