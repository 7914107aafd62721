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

std::string format_basic_date(std::int64_t days) {
  const Ymd d = ymd_from_days(days);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02u%02u", d.year, d.month, d.day);
  return buffer;
}

std::string format_basic_date_time(const DateTime& time) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "T%02d%02d%02d", time.seconds / 3600, time.seconds / 60 % 60, time.seconds % 60);
  return format_basic_date(time.days) + buffer;
}

std::string format_extended_date(std::int64_t days) {
  const Ymd d = ymd_from_days(days);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", d.year, d.month, d.day);
  return buffer;
}

std::string format_extended_date_time(const DateTime& time) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "T%02d:%02d:%02d", time.seconds / 3600, time.seconds / 60 % 60, time.seconds % 60);
  return format_extended_date(time.days) + buffer;
}

}  // namespace nimbrel::ical
