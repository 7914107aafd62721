#pragma once
// Event times as the front end and the assistant exchange them: a date ("2024-05-01") or
// a UTC instant ("2024-05-01T08:00:00Z").
#include <string>
#include <string_view>

#include "libs/ical/civil_time.h"
#include "libs/ical/line_error.h"
#include "platform/base/result.h"

namespace nimbrel::ical {

struct EventTime {
  enum class Kind { date, date_time };

  Kind kind = Kind::date;
  DateTime time;  // a date at 00:00:00, or UTC

  static EventTime date(std::int64_t days) { return {Kind::date, DateTime::midnight(days)}; }
  static EventTime date_time(DateTime utc) { return {Kind::date_time, utc}; }

  friend bool operator==(const EventTime&, const EventTime&) = default;
};

// All day: the first ten octets as YYYY-MM-DD; otherwise RFC 3339 with an offset.
// "bad time {}: RFC 3339, or YYYY-MM-DD for all-day" (value).
Result<EventTime, LineError> parse_event_time(std::string_view text, bool all_day);

std::string format_event_time(const EventTime& time);
// The same text in the caller's buffer (valid while it lives).
std::string_view format_event_time(const EventTime& time, TimeText& text);

}  // namespace nimbrel::ical
