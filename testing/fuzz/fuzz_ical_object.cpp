// Arbitrary bytes as a calendar object, expanded over a year in a zone with clock changes
// and without a zone; then the event fields written into it. Nothing may crash or hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libs/ical/calendar_object.h"
#include "libs/ical/event_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbrel::ical;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto object = parse_calendar_object(text);
  if (!object) return 0;
  const DateTime from{days_from_ymd(2024, 1, 1), 0, 0};
  const DateTime to{days_from_ymd(2025, 1, 1), 0, 0};
  static const auto berlin = find_zone("Europe/Berlin");
  for (const auto& zone : {berlin, std::optional<Zone>{}}) {
    for (const auto& o : expand_occurrences(object->calendar.components, from, to, zone)) {
      const bool overlaps = o.end > o.start ? (o.start < to && o.end > from) : (from <= o.start && o.start < to);
      if (!overlaps) std::abort();
    }
  }
  EventFields fields;
  fields.summary = "s";
  fields.start = EventTime::date_time(from);
  fields.end = EventTime::date_time(to);
  (void)edit_calendar_object(fields, text, from);
  return 0;
}
