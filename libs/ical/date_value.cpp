/*
 * Turns property text into dates, times, durations and event spans, and dates back into
 * properties. Strict digit readers take the text apart, and parse_date_value settles whether it is
 * a date, UTC, zoned or floating. property_time feeds it a property's value and parameters, and
 * event_span pairs two such results. A TZID may resolve through the thread's defined zones, so the
 * same text can read as zoned or floating depending on the scope alive during the call.
 */
#include "libs/ical/date_value.h"

#include <limits>

#include "libs/ical/defined_zones.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::ical {
namespace {

bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// "%Y%m%d" over exactly eight characters.
std::optional<std::int64_t> read_basic_date(std::string_view text) {
  int year = 0, month = 0, day = 0;
  if (text.size() != 8 || !digits(text, 0, 4, year) || !digits(text, 4, 2, month) || !digits(text, 6, 2, day))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month)) return std::nullopt;
  return days_from_ymd(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

// "%Y%m%dT%H%M%S" or "%Y%m%dT%H%M", the whole text.
std::optional<DateTime> read_basic_date_time(std::string_view text) {
  // The length test comes first, so that text[8] exists. Thirteen characters leave the seconds at
  // 0: 20240131T0930 gives 9 * 3600 + 30 * 60 = 34200.
  if ((text.size() != 15 && text.size() != 13) || text[8] != 'T') return std::nullopt;
  const auto date = read_basic_date(text.substr(0, 8));
  int hour = 0, minute = 0, second = 0;
  if (!date || !digits(text, 9, 2, hour) || !digits(text, 11, 2, minute)) return std::nullopt;
  if (text.size() == 15 && !digits(text, 13, 2, second)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return DateTime{*date, hour * 3600 + minute * 60 + second, 0};
}

}  // namespace

Result<DateValue, LineError> parse_date_value(std::string_view text, std::optional<std::string_view> tzid,
                                              std::optional<std::string_view> value_type) {
  auto bad = [&] { return fail(LineError::value("bad date or date-time " + std::string(text))); };
  // Eight characters read as a date whatever VALUE says, while VALUE=DATE with a longer text
  // fails, as the date reader accepts no other length.
  if ((value_type && equals_ignore_ascii_case(*value_type, "DATE")) || text.size() == 8) {
    const auto date = read_basic_date(text);
    if (!date) return bad();
    return DateValue::date(*date);
  }
  std::string_view rest = text;
  const bool utc = !rest.empty() && (rest.back() == 'Z' || rest.back() == 'z');
  if (utc) rest.remove_suffix(1);
  const auto time = read_basic_date_time(rest);
  if (!time) return bad();
  if (utc) return DateValue::utc(*time);
  if (tzid) {
    if (auto zone = windows_zone_to_iana(*tzid)) return DateValue::zoned(*time, *zone);
    if (auto zone = defined_zone(*tzid)) return DateValue::zoned(*time, *zone);
  }
  // A TZID that neither lookup knows is no error: the wall clock is kept and the value floats.
  return DateValue::floating(*time);
}

// The view points into the property, which must outlive it. A first match without values ends the
// search.
std::optional<std::string_view> parameter_value(const Property& property, std::string_view name) {
  for (const auto& parameter : property.parameters) {
    if (!equals_ignore_ascii_case(parameter.name, name)) continue;
    if (parameter.values.empty()) return std::nullopt;
    return parameter.values.front();
  }
  return std::nullopt;
}

Result<DateValue, LineError> property_time(const Property& property) {
  return parse_date_value(unicode::trim(property.value), parameter_value(property, "TZID"),
                          parameter_value(property, "VALUE"));
}

// Writes the marks by which parse_date_value tells the kinds apart: VALUE=DATE, a trailing Z or a
// TZID; a floating value carries none.
Property date_property(std::string_view name, const DateValue& value) {
  switch (value.kind) {
    case DateValue::Kind::date:
      return Property::create(name, format_basic_date(value.time.days)).with_param("VALUE", "DATE");
    case DateValue::Kind::utc:
      return Property::create(name, format_basic_date_time(value.time) + "Z");
    case DateValue::Kind::floating:
      return Property::create(name, format_basic_date_time(value.time));
    case DateValue::Kind::zoned:
      break;
  }
  return Property::create(name, format_basic_date_time(value.time))
      .with_param("TZID", std::string(value.zone ? value.zone->name() : ""));
}

Result<std::int64_t, LineError> parse_duration(std::string_view input) {
  auto bad = [&] { return fail(LineError::value("bad duration " + std::string(input))); };
  std::string_view text = unicode::trim(input);
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || (text[0] != 'P' && text[0] != 'p')) return bad();
  text.remove_prefix(1);
  // pending means that digits wait for their unit, any that one unit was completed, so P, PT and
  // P5 are refused. P1DT2H gives 86400 + 7200 = 93600.
  bool time_part = false, any = false, pending = false;
  std::int64_t number = 0;
  std::int64_t total = 0;
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'T') {
      if (pending) return bad();
      time_part = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      if (number > (max - (c - '0')) / 10) return bad();
      number = number * 10 + (c - '0');
      pending = true;
      continue;
    }
    // Zero marks a unit that is unknown or on the wrong side of T: M counts minutes after T and is
    // refused before it.
    std::int64_t weight = 0;
    switch (c) {
      case 'W': weight = time_part ? 0 : 604800; break;
      case 'D': weight = time_part ? 0 : 86400; break;
      case 'H': weight = time_part ? 3600 : 0; break;
      case 'M': weight = time_part ? 60 : 0; break;
      case 'S': weight = time_part ? 1 : 0; break;
      default: break;
    }
    if (weight == 0 || !pending) return bad();
    // The division is tested first, so number * weight in the second test cannot overflow. total
    // stays between 0 and max, hence the final negation cannot either.
    if (number > max / weight || total > max - number * weight) return bad();
    total += number * weight;
    number = 0;
    pending = false;
    any = true;
  }
  if (pending || !any) return bad();
  return negative ? -total : total;
}

// No offset is consulted, so noon plus 86400 seconds is noon the next day even where the zone's
// clock changes in between.
std::optional<DateValue> add_wall_clock(const DateValue& value, std::int64_t seconds) {
  const auto moved = add_seconds(value.time, seconds);
  if (!moved) return std::nullopt;
  DateValue out = value;
  out.time = *moved;
  return out;
}

std::optional<EventSpan> event_span(std::span<const Property> properties) {
  const Property* dtstart = find_property(properties, "DTSTART");
  const Property* due = find_property(properties, "DUE");
  const Property* start_property = dtstart ? dtstart : due;
  if (!start_property) return std::nullopt;
  const auto start = property_time(*start_property);
  if (!start) return std::nullopt;
  auto span = [&](std::optional<DateValue> end) -> std::optional<EventSpan> {
    if (!end) return std::nullopt;
    return EventSpan{*start, *end};
  };
  // The end is sought in DTEND, then in DUE beside a DTSTART, then in DURATION. An unreadable
  // DTEND or DUE gives no span, while an unreadable DURATION falls through to the defaults below.
  if (const Property* dtend = find_property(properties, "DTEND")) {
    const auto end = property_time(*dtend);
    return end ? span(*end) : std::nullopt;
  }
  if (dtstart && due) {
    const auto end = property_time(*due);
    return end ? span(*end) : std::nullopt;
  }
  if (const Property* duration_property = find_property(properties, "DURATION")) {
    if (const auto duration = parse_duration(duration_property->value)) {
      if (start->kind == DateValue::Kind::date) {
        // A date keeps no time of day: 20240131 with P1DT12H reaches noon on 1 February and ends
        // on that date.
        const auto end = add_seconds(start->time, *duration);
        return end ? span(DateValue::date(end->days)) : std::nullopt;
      }
      return span(add_wall_clock(*start, *duration));
    }
  }
  // With no usable end, a date lasts one day, 20240131 ending at 20240201, and a time ends where
  // it starts.
  if (start->kind == DateValue::Kind::date) return span(add_wall_clock(*start, seconds_per_day));
  return span(*start);
}

}  // namespace nimbrel::ical
