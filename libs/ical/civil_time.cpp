#include "libs/ical/civil_time.h"

#include <cstdio>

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

std::string format_date(std::int64_t days, const char* pattern) {
  const Ymd d = ymd_from_days(days);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, pattern, d.year, d.month, d.day);
  return buffer;
}

std::string format_time_of_day(std::int32_t seconds, const char* pattern) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, pattern, seconds / 3600, seconds / 60 % 60, seconds % 60);
  return buffer;
}

}  // namespace

std::string format_basic_date(std::int64_t days) { return format_date(days, "%04d%02u%02u"); }

std::string format_basic_date_time(const DateTime& time) {
  return format_basic_date(time.days) + format_time_of_day(time.seconds, "T%02d%02d%02d");
}

std::string format_extended_date(std::int64_t days) { return format_date(days, "%04d-%02u-%02u"); }

std::string format_extended_date_time(const DateTime& time) {
  return format_extended_date(time.days) + format_time_of_day(time.seconds, "T%02d:%02d:%02d");
}

}  // namespace nimbrel::ical
