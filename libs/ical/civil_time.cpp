#include "libs/ical/civil_time.h"

#include <cstdio>
#include <string>

namespace nimbrel::ical {

std::optional<DateTime> add_seconds(const DateTime& time, std::int64_t seconds) {
  // Work in whole days first so no intermediate overflows.
  std::int64_t days = seconds / seconds_per_day;
  std::int64_t rest = seconds % seconds_per_day + time.seconds;
  if (rest < 0) {
    rest += seconds_per_day;
    --days;
  } else if (rest >= seconds_per_day) {
    rest -= seconds_per_day;
    ++days;
  }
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
void put_digits(std::string& out, unsigned value, int width) {
  char digits[4];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

std::string format_date(std::int64_t days, bool extended) {
  const Ymd d = ymd_from_days(days);
  if (d.year < 0 || d.year > 9999) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, extended ? "%04d-%02u-%02u" : "%04d%02u%02u", d.year, d.month, d.day);
    return buffer;
  }
  std::string out;
  out.reserve(20);
  put_digits(out, static_cast<unsigned>(d.year), 4);
  if (extended) out += '-';
  put_digits(out, d.month, 2);
  if (extended) out += '-';
  put_digits(out, d.day, 2);
  return out;
}

void append_time_of_day(std::string& out, std::int32_t seconds, bool extended) {
  if (seconds < 0 || seconds >= 100 * 3600) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, extended ? "T%02d:%02d:%02d" : "T%02d%02d%02d", seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
    out += buffer;
    return;
  }
  const auto s = static_cast<unsigned>(seconds);
  out += 'T';
  put_digits(out, s / 3600, 2);
  if (extended) out += ':';
  put_digits(out, s / 60 % 60, 2);
  if (extended) out += ':';
  put_digits(out, s % 60, 2);
}

}  // namespace

std::string format_basic_date(std::int64_t days) { return format_date(days, false); }

std::string format_basic_date_time(const DateTime& time) {
  std::string out = format_date(time.days, false);
  append_time_of_day(out, time.seconds, false);
  return out;
}

std::string format_extended_date(std::int64_t days) { return format_date(days, true); }

std::string format_extended_date_time(const DateTime& time) {
  std::string out = format_date(time.days, true);
  append_time_of_day(out, time.seconds, true);
  return out;
}

}  // namespace nimbrel::ical
