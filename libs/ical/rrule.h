#pragma once
// Recurrence rules (the RRULE value) and their expansion into instance starts on the
// wall clock of DTSTART.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "libs/ical/date_value.h"

namespace nimbrel::ical {

enum class Frequency { secondly, minutely, hourly, daily, weekly, monthly, yearly };
enum class Weekday { monday, tuesday, wednesday, thursday, friday, saturday, sunday };

struct WeekdayNum {
  std::optional<std::int32_t> ordinal;  // never 0
  Weekday weekday;

  friend bool operator==(const WeekdayNum&, const WeekdayNum&) = default;
};

struct Rrule {
  Frequency freq = Frequency::daily;
  std::uint32_t interval = 1;
  std::optional<std::uint32_t> count;
  std::optional<DateValue> until;  // a date, floating or UTC value, never zoned
  std::vector<std::uint32_t> by_second;
  std::vector<std::uint32_t> by_minute;
  std::vector<std::uint32_t> by_hour;
  std::vector<WeekdayNum> by_day;
  std::vector<std::int32_t> by_month_day;
  std::vector<std::int32_t> by_year_day;
  std::vector<std::int32_t> by_week_no;
  std::vector<std::uint32_t> by_month;
  std::vector<std::int32_t> by_set_pos;
  Weekday wkst = Weekday::monday;

  friend bool operator==(const Rrule&, const Rrule&) = default;
};

// "RRULE {}: {}" (value) with the reason and the value as given. A value holding CR or LF
// is refused ("RRULE control character: {}"): the writer puts the rule text out as it is.
Result<Rrule, LineError> parse_rrule(std::string_view value);

std::optional<Weekday> parse_weekday(std::string_view code);
std::optional<std::vector<std::uint32_t>> parse_unsigned_list(std::string_view text);
std::optional<std::vector<std::int32_t>> parse_signed_list(std::string_view text);

inline constexpr std::size_t rrule_period_cap = 500000;
inline constexpr std::size_t rrule_instance_cap = 10000;

// The instance starts of the rule, DTSTART first, strictly ascending, up to the horizon
// and the inclusive UNTIL bound (all on DTSTART's wall clock). Starts before `floor` are
// left out and do not count toward the instance cap (COUNT still counts them). Caps bound
// the work of every rule; reaching one is silent.
std::vector<DateTime> expand_rrule(const Rrule& rule, const DateTime& dtstart, std::optional<DateTime> until,
                                   const DateTime& horizon, std::optional<DateTime> floor = std::nullopt);

}  // namespace nimbrel::ical
