#pragma once
// DATE and DATE-TIME property values, DURATION values and the span of an event or to-do.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libs/ical/civil_time.h"
#include "libs/ical/content_lines.h"
#include "libs/ical/time_zone.h"

namespace nimbrel::ical {

struct DateValue {
  enum class Kind { date, floating, utc, zoned };

  Kind kind = Kind::date;
  DateTime time;             // the wall clock (a date at 00:00:00), or UTC for utc
  std::optional<Zone> zone;  // zoned only

  static DateValue date(std::int64_t days) { return {Kind::date, DateTime::midnight(days), std::nullopt}; }
  static DateValue floating(DateTime t) { return {Kind::floating, t, std::nullopt}; }
  static DateValue utc(DateTime t) { return {Kind::utc, t, std::nullopt}; }
  static DateValue zoned(DateTime t, Zone z) { return {Kind::zoned, t, z}; }

  friend bool operator==(const DateValue&, const DateValue&) = default;
};

// A text with its optional TZID and VALUE texts; "bad date or date-time {}" (value).
Result<DateValue, LineError> parse_date_value(std::string_view text, std::optional<std::string_view> tzid,
                                              std::optional<std::string_view> value_type);

// The first value of the first parameter of that name (ASCII case ignored), if any.
std::optional<std::string_view> parameter_value(const Property& property, std::string_view name);

// The property's trimmed value read with its TZID and VALUE parameters.
Result<DateValue, LineError> property_time(const Property& property);

// A generated property holding the value (VALUE=DATE for a date, TZID for a zoned value).
Property date_property(std::string_view name, const DateValue& value);

// Signed seconds; "bad duration {}" (value), also for a total beyond 64 bits.
Result<std::int64_t, LineError> parse_duration(std::string_view text);

// The value moved by wall-clock seconds in its own kind and zone; none out of range.
std::optional<DateValue> add_wall_clock(const DateValue& value, std::int64_t seconds);

struct EventSpan {
  DateValue start;
  DateValue end;
};

// Start and end from DTSTART/DUE and DTEND/DUE/DURATION; none without a readable start.
std::optional<EventSpan> event_span(std::span<const Property> properties);

}  // namespace nimbrel::ical
