/*
 * Shifts and subtracts date-times held as a day count plus a second of the day, and formats them
 * as basic or extended text. The writers append to a TimeText, so a date followed by a time of day
 * makes one text, and the functions returning strings run them over a local buffer.
 */
#include "libs/ical/civil_time.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace nimbrel::ical {

std::optional<DateTime> add_seconds(const DateTime& time, std::int64_t seconds) {
  // Work in whole days first so no intermediate overflows.
  std::int64_t days = seconds / seconds_per_day;
  // Division truncates toward zero, so for a second of the day in range one borrow or carry is
  // enough. Adding -1 to midnight gives days 0 and rest -1, which becomes 86399 on the day before.
  std::int64_t rest = seconds % seconds_per_day + time.seconds;
  if (rest < 0) {
    rest += seconds_per_day;
    --days;
  } else if (rest >= seconds_per_day) {
    rest -= seconds_per_day;
    ++days;
  }
  // Compares with the distance left to each bound, because adding first could overflow for a huge
  // shift.
  if (days > max_days - time.days || days < min_days - time.days) return std::nullopt;
  DateTime out{time.days + days, static_cast<std::int32_t>(rest), time.nanos};
  if (!out.in_range()) return std::nullopt;
  return out;
}

std::int64_t seconds_between(const DateTime& a, const DateTime& b) {
  return (a.days - b.days) * seconds_per_day + (a.seconds - b.seconds);
}

namespace {

// Digits written by hand: listings format two times per occurrence, and snprintf costs more
// than the rest of a row. Years outside 0..9999 keep printf's form.
void put_digits(TimeText& out, unsigned value, int width) {
  // Fills from the right, since the remainder yields the lowest digit first: 7 at width 2 gives
  // 07.
  for (int i = width - 1; i >= 0; --i) {
    out.bytes[out.size + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.size += static_cast<std::size_t>(width);
}

void put_printed(TimeText& out, const char* format, auto... values) {
  const int n = std::snprintf(out.bytes + out.size, sizeof out.bytes - out.size, format, values...);
  // snprintf returns the length of the untruncated text, so growth is capped at what fitted before
  // the terminating zero.
  if (n > 0) out.size += std::min(static_cast<std::size_t>(n), sizeof out.bytes - 1 - out.size);
}

std::string format_date(std::int64_t days, bool extended) {
  TimeText text;
  put_date(text, days, extended);
  return std::string(text.view());
}

}  // namespace

void put_date(TimeText& out, std::int64_t days, bool extended) {
  const Ymd d = ymd_from_days(days);
  if (d.year < 0 || d.year > 9999) {
    put_printed(out, extended ? "%04d-%02u-%02u" : "%04d%02u%02u", d.year, d.month, d.day);
    return;
  }
  put_digits(out, static_cast<unsigned>(d.year), 4);
  if (extended) out.put('-');
  put_digits(out, d.month, 2);
  if (extended) out.put('-');
  put_digits(out, d.day, 2);
}

void put_time_of_day(TimeText& out, std::int32_t seconds, bool extended) {
  // Two digits hold hours up to 99, and a negative count would become huge in the unsigned cast
  // below.
  if (seconds < 0 || seconds >= 100 * 3600) {
    put_printed(out, extended ? "T%02d:%02d:%02d" : "T%02d%02d%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return;
  }
  const auto s = static_cast<unsigned>(seconds);
  out.put('T');
  put_digits(out, s / 3600, 2);
  if (extended) out.put(':');
  put_digits(out, s / 60 % 60, 2);
  if (extended) out.put(':');
  put_digits(out, s % 60, 2);
}

std::string format_basic_date(std::int64_t days) { return format_date(days, false); }

std::string format_basic_date_time(const DateTime& time) {
  TimeText text;
  put_date(text, time.days, false);
  put_time_of_day(text, time.seconds, false);
  return std::string(text.view());
}

std::string format_extended_date(std::int64_t days) { return format_date(days, true); }

std::string format_extended_date_time(const DateTime& time) {
  TimeText text;
  put_date(text, time.days, true);
  put_time_of_day(text, time.seconds, true);
  return std::string(text.view());
}

}  // namespace nimbrel::ical
