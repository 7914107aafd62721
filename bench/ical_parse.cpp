// Parsing 10,000 generated .ics texts (one event each, about 600 bytes) with
// parse_calendar_object, against libical's icalparser_parse_string on the same texts;
// best of several runs each.
#include <libical/ical.h>

#include <algorithm>
#include <cstdio>

#include "bench/bench_support.h"
#include "bench/ical_events.h"
#include "libs/ical/calendar_object.h"

using namespace nimbrel::bench;

// Each run times one full pass per parser and keeps the fastest, which is the pass least disturbed
// by other work on the machine.
int main() {
  const auto texts = generate_events(10000, false);
  std::size_t bytes = 0;
  for (const auto& t : texts) bytes += t.size();
  constexpr int runs = 7;
  double ours_best = 1e9, libical_best = 1e9;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    std::size_t parsed = 0;
    // has_value() adds 0 or 1. The parsed object is a temporary destroyed at the end of each step,
    // so its release is part of the measured time, as icalcomponent_free is on the other side.
    for (const auto& t : texts) parsed += nimbrel::ical::parse_calendar_object(t).has_value();
    ours_best = std::min(ours_best, seconds_since(start));
    // Checked after the clock is read. A parser that gave up early on some texts would look fast,
    // so a single failure ends the benchmark.
    if (parsed != texts.size()) {
      std::fprintf(stderr, "ical_parse bench: %zu of %zu texts parsed\n", parsed, texts.size());
      return 1;
    }

    start = Clock::now();
    std::size_t theirs = 0;
    for (const auto& t : texts) {
      icalcomponent* c = icalparser_parse_string(t.c_str());
      theirs += c != nullptr;
      if (c) icalcomponent_free(c);
    }
    libical_best = std::min(libical_best, seconds_since(start));
    if (theirs != texts.size()) return 1;
  }
  const double ratio = ours_best / libical_best;
  std::printf("Parsing 10,000 calendar objects (%.1f MB), best of %d\n", static_cast<double>(bytes) / 1e6, runs);
  std::printf("  parse_calendar_object    %.3f s\n", ours_best);
  std::printf("  icalparser_parse_string  %.3f s\n", libical_best);
  std::printf("  ratio our_time / libical_time = %.2f (goal <= 1.0: %s)\n", ratio, ratio <= 1.0 ? "met" : "NOT met");
  return 0;
}
