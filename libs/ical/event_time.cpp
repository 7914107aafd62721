/*
 * Turns text into an event's date or UTC instant and back. Parsing follows the all-day flag:
 * either a ten-character date checked against the calendar, or an RFC 3339 instant split into
 * days, seconds of the day and a fraction. Both formatters share one path through a text buffer,
 * and neither writes the fraction.
 */
#include "libs/ical/event_time.h"

#include "platform/codec/rfc3339.h"

namespace nimbrel::ical {
namespace {

// The callers pass slices of two or four characters, so the sum cannot overflow. A sign or space
// makes it fail.
std::optional<int> number(std::string_view text) {
  int out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    out = out * 10 + (c - '0');
  }
  return out;
}

std::optional<std::int64_t> read_extended_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = number(text.substr(0, 4));
  const auto month = number(text.substr(5, 2));
  const auto day = number(text.substr(8, 2));
  // The month is checked before days_in_month sees it; the year decides leap days, so 2023-02-29
  // fails and 2024-02-29 passes.
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 ||
      static_cast<unsigned>(*day) > days_in_month(*year, static_cast<unsigned>(*month)))
    return std::nullopt;
  return days_from_ymd(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
}

}  // namespace

Result<EventTime, LineError> parse_event_time(std::string_view text, bool all_day) {
  auto bad = [&] {
    // A well-formed date past the year 9999 is said as the limit it passes.
    const std::size_t digits = text.find_first_not_of("0123456789");
    if (digits != std::string_view::npos && digits > 4 && text[digits] == '-')
      return fail(LineError::value("bad time " + std::string(text) + ": the last day a time can name is 9999-12-31"));
    return fail(LineError::value("bad time " + std::string(text) + ": RFC 3339, or YYYY-MM-DD for all-day"));
  };
  if (all_day) {
    if (text.size() < 10) return bad();
    const auto days = read_extended_date(text.substr(0, 10));
    if (!days) return bad();
    return EventTime::date(*days);
  }
  const auto instant = codec::parse_rfc3339(text);
  if (!instant) return bad();
  const auto since_epoch = instant->time_since_epoch();
  // Rounding down, not toward zero, keeps the fraction from going negative before 1970.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const std::int64_t total = secs.count();
  std::int64_t days = total / seconds_per_day;
  std::int64_t rest = total % seconds_per_day;
  // Division truncates toward zero: one second before the epoch gives day 0 and rest -1, corrected
  // here to day -1 and that day's last second.
  if (rest < 0) {
    rest += seconds_per_day;
    --days;
  }
  return EventTime::date_time({days, static_cast<std::int32_t>(rest), static_cast<std::int32_t>((since_epoch - secs).count())});
}

std::string_view format_event_time(const EventTime& time, TimeText& text) {
  text.size = 0;
  put_date(text, time.time.days, true);
  if (time.kind == EventTime::Kind::date) return text.view();
  put_time_of_day(text, time.time.seconds, true);
  text.put('Z');
  return text.view();
}

std::string format_event_time(const EventTime& time) {
  TimeText text;
  return std::string(format_event_time(time, text));
}

}  // namespace nimbrel::ical
