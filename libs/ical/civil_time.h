#pragma once
// Wall-clock and UTC date-times on the proleptic Gregorian calendar. Values read from text
// lie in the years 0000 to 9999; arithmetic that leaves that range answers none, so that
// nothing wraps and nothing aborts.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::ical {

struct Ymd {
  int year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

constexpr std::int64_t days_from_ymd(int year, unsigned month, unsigned day) {
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr Ymd ymd_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0)), month, day};
}

constexpr bool is_leap_year(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

constexpr unsigned days_in_month(std::int64_t year, unsigned month) {
  constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : lengths[month - 1];
}

// Monday 0 ... Sunday 6.
constexpr unsigned weekday_of(std::int64_t days) { return static_cast<unsigned>(((days % 7) + 7 + 3) % 7); }

inline constexpr int min_year = 0;
inline constexpr int max_year = 9999;
inline constexpr std::int64_t min_days = days_from_ymd(min_year, 1, 1);
inline constexpr std::int64_t max_days = days_from_ymd(max_year, 12, 31);
inline constexpr std::int32_t seconds_per_day = 86400;

// A date, a second of the day and a nanosecond: a wall-clock time or, by context, UTC.
struct DateTime {
  std::int64_t days = 0;  // since 1970-01-01
  std::int32_t seconds = 0;
  std::int32_t nanos = 0;

  static DateTime midnight(std::int64_t days) { return {days, 0, 0}; }
  Ymd ymd() const { return ymd_from_days(days); }
  bool in_range() const { return days >= min_days && days <= max_days; }

  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

// The date-time moved by whole seconds; none when the result leaves the years 0000-9999
// (or the sum leaves 64 bits).
std::optional<DateTime> add_seconds(const DateTime& time, std::int64_t seconds);
// a - b in whole seconds, the nanoseconds ignored.
std::int64_t seconds_between(const DateTime& a, const DateTime& b);

// "%Y%m%d", "%Y-%m-%d", "%H%M%S" style texts, four-digit years.
std::string format_basic_date(std::int64_t days);          // 20240501
std::string format_basic_date_time(const DateTime& time);  // 20240501T100000
std::string format_extended_date(std::int64_t days);       // 2024-05-01
std::string format_extended_date_time(const DateTime& time);  // 2024-05-01T10:00:00

// The same texts written into the caller's buffer, for a listing that writes many of them.
struct TimeText {
  char bytes[64];
  std::size_t size = 0;
  std::string_view view() const { return {bytes, size}; }
  void put(char c) { bytes[size++] = c; }
};
void put_date(TimeText& out, std::int64_t days, bool extended);
void put_time_of_day(TimeText& out, std::int32_t seconds, bool extended);

}  // namespace nimbrel::ical
