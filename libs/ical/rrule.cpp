/*
 * Reads the text of a recurrence rule into an Rrule, or refuses it with a reason and the text
 * itself. The value is cut at semicolons into name=value parts, and each known name hands its part
 * to a reader for integers, lists, weekdays or dates. Those readers check only the form and the
 * integer type's limits; the ranges of the numeric lists are checked together once the parts are
 * read. Nothing is kept between calls.
 */
#include "libs/ical/rrule.h"

#include <array>
#include <limits>

#include "platform/unicode/white_space.h"

namespace nimbrel::ical {
namespace {

// Surrounding white space and one leading plus are accepted. A minus counts as a sign only when
// allow_minus is set; otherwise it fails as a non-digit, and a sign with no digits fails too.
template <class T>
std::optional<T> read_integer(std::string_view text, bool allow_minus) {
  text = unicode::trim(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Stopping just past the 32-bit unsigned maximum keeps a long run of digits from overflowing
    // the 64-bit sum. The exact limits of T are applied below, once the sign is known, so
    // -2147483648 still fits a signed 32-bit result.
    if (value > std::int64_t{std::numeric_limits<std::uint32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::int64_t{std::numeric_limits<T>::min()} || value > std::int64_t{std::numeric_limits<T>::max()})
    return std::nullopt;
  return static_cast<T>(value);
}

// One unreadable item fails the whole list. Empty items count as unreadable, so "1,,2", "1," and
// an empty text are all refused.
template <class T>
std::optional<std::vector<T>> read_list(std::string_view text, bool allow_minus) {
  std::vector<T> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = text.find(',', pos);
    const auto item = read_integer<T>(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos), allow_minus);
    if (!item) return std::nullopt;
    out.push_back(*item);
    if (comma == std::string_view::npos) return out;
    pos = comma + 1;
  }
}

// The index found is cast to the enum, so the names must stay in the order of Frequency's
// enumerators.
std::optional<Frequency> parse_frequency(std::string_view text) {
  constexpr std::array<std::string_view, 7> names{"SECONDLY", "MINUTELY", "HOURLY", "DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
  for (std::size_t i = 0; i < names.size(); ++i)
    if (equals_ignore_ascii_case(text, names[i])) return static_cast<Frequency>(i);
  return std::nullopt;
}

// Appends the entries of one BYDAY part; the failure's reason otherwise.
std::optional<std::string_view> read_by_day(std::string_view text, std::vector<WeekdayNum>& out) {
  // Success is the empty optional here, the reverse of the other readers. Entries read before a
  // bad one stay in the output, which does no harm in parse_rrule because it then drops the whole
  // rule.
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = text.find(',', pos);
    std::string_view item = unicode::trim(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (item.size() < 2) return "bad BYDAY";
    // The weekday is the last two characters and the ordinal is whatever precedes them: "-1FR"
    // gives Friday with ordinal -1, while "MO" gives Monday with no ordinal.
    const auto weekday = parse_weekday(item.substr(item.size() - 2));
    if (!weekday) return "bad BYDAY";
    std::string_view ordinal_text = item.substr(0, item.size() - 2);
    WeekdayNum entry{std::nullopt, *weekday};
    if (!ordinal_text.empty()) {
      while (!ordinal_text.empty() && ordinal_text.front() == '+') ordinal_text.remove_prefix(1);
      // Only plus signs stood before the weekday, as in "+MO".
      if (ordinal_text.empty()) return "bad BYDAY";
      const auto ordinal = read_integer<std::int32_t>(ordinal_text, true);
      if (!ordinal) return "bad BYDAY";
      if (*ordinal == 0) return "BYDAY ordinal 0";
      entry.ordinal = *ordinal;
    }
    out.push_back(entry);
    if (comma == std::string_view::npos) return std::nullopt;
    pos = comma + 1;
  }
}

// Both bounds are inclusive, and an empty list passes, so a part the rule does not have needs no
// special case.
template <class T>
bool all_within(const std::vector<T>& values, std::int64_t low, std::int64_t high) {
  for (T v : values)
    if (std::int64_t{v} < low || std::int64_t{v} > high) return false;
  return true;
}

// Accepts -bound to bound except 0. With a bound of 31, both 31 and -31 pass, while 0 and 32 fail.
bool signed_within(const std::vector<std::int32_t>& values, std::int64_t bound) {
  for (std::int32_t v : values)
    if (v == 0 || v < -bound || v > bound) return false;
  return true;
}

}  // namespace

// Serves both BYDAY and WKST, in either letter case. The position in the array becomes the enum
// value, so the order must match Weekday's enumerators.
std::optional<Weekday> parse_weekday(std::string_view code) {
  constexpr std::array<std::string_view, 7> codes{"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  if (code.size() != 2) return std::nullopt;
  for (std::size_t i = 0; i < codes.size(); ++i)
    if (equals_ignore_ascii_case(code, codes[i])) return static_cast<Weekday>(i);
  return std::nullopt;
}

std::optional<std::vector<std::uint32_t>> parse_unsigned_list(std::string_view text) {
  return read_list<std::uint32_t>(text, false);
}

std::optional<std::vector<std::int32_t>> parse_signed_list(std::string_view text) {
  return read_list<std::int32_t>(text, true);
}

Result<Rrule, LineError> parse_rrule(std::string_view value) {
  // The reason comes first and the untrimmed value last, as in "RRULE INTERVAL 0:
  // FREQ=DAILY;INTERVAL=0".
  auto refuse = [&](std::string_view reason) {
    return fail(LineError::value("RRULE " + std::string(reason) + ": " + std::string(value)));
  };
  // Tested on the raw value, since trimming would hide a line break at either end.
  // apply_event_fields writes the original string into the event, not a text rebuilt from the
  // parsed rule.
  if (value.find_first_of("\r\n") != std::string_view::npos) return refuse("control character");
  Rrule rule;
  bool has_freq = false;
  const std::string_view text = unicode::trim(value);
  std::size_t pos = 0;
  // Position equal to the size is still a valid start and yields an empty piece; the step past the
  // end then stops the loop. An empty value therefore falls through to the missing FREQ refusal.
  while (pos <= text.size()) {
    std::size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(pos, end - pos);
    pos = end + 1;
    // Stray semicolons are tolerated, so "FREQ=DAILY;" reads like "FREQ=DAILY".
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return refuse("part without '='");
    const std::string name = ascii_upper(unicode::trim(piece.substr(0, eq)));
    if (name.empty()) continue;
    const std::string_view part = unicode::trim(piece.substr(eq + 1));
    auto unsigned_list = [&](std::vector<std::uint32_t>& field, std::string_view reason) -> std::optional<std::string_view> {
      auto list = parse_unsigned_list(part);
      if (!list) return reason;
      field = std::move(*list);
      return std::nullopt;
    };
    auto signed_list = [&](std::vector<std::int32_t>& field, std::string_view reason) -> std::optional<std::string_view> {
      auto list = parse_signed_list(part);
      if (!list) return reason;
      field = std::move(*list);
      return std::nullopt;
    };
    // Set by the list parts and tested once after the chain; single-value parts refuse at once. A
    // name that matches no branch leaves it empty, so unknown parts are skipped.
    std::optional<std::string_view> failure;
    if (name == "FREQ") {
      const auto freq = parse_frequency(part);
      if (!freq) return refuse("unknown FREQ");
      rule.freq = *freq;
      has_freq = true;
    } else if (name == "INTERVAL") {
      const auto interval = read_integer<std::uint32_t>(part, false);
      if (!interval) return refuse("bad INTERVAL");
      if (*interval == 0) return refuse("INTERVAL 0");
      rule.interval = *interval;
    } else if (name == "COUNT") {
      const auto count = read_integer<std::uint32_t>(part, false);
      if (!count) return refuse("bad COUNT");
      rule.count = *count;
    } else if (name == "UNTIL") {
      // A rule part carries no TZID parameter, so none is passed on.
      const auto until = parse_date_value(part, std::nullopt, std::nullopt);
      if (!until) return refuse("bad UNTIL");
      rule.until = *until;
    } else if (name == "BYSECOND") {
      failure = unsigned_list(rule.by_second, "bad BYSECOND");
    } else if (name == "BYMINUTE") {
      failure = unsigned_list(rule.by_minute, "bad BYMINUTE");
    } else if (name == "BYHOUR") {
      failure = unsigned_list(rule.by_hour, "bad BYHOUR");
    } else if (name == "BYMONTH") {
      failure = unsigned_list(rule.by_month, "bad BYMONTH");
    } else if (name == "BYDAY") {
      // Repeated BYDAY parts add up, because the reader appends. For the other lists a later part
      // replaces the earlier one.
      failure = read_by_day(part, rule.by_day);
    } else if (name == "BYMONTHDAY") {
      failure = signed_list(rule.by_month_day, "bad BYMONTHDAY");
    } else if (name == "BYYEARDAY") {
      failure = signed_list(rule.by_year_day, "bad BYYEARDAY");
    } else if (name == "BYWEEKNO") {
      failure = signed_list(rule.by_week_no, "bad BYWEEKNO");
    } else if (name == "BYSETPOS") {
      failure = signed_list(rule.by_set_pos, "bad BYSETPOS");
    } else if (name == "WKST") {
      const auto wkst = parse_weekday(part);
      if (!wkst) return refuse("bad WKST");
      rule.wkst = *wkst;
    }
    if (failure) return refuse(*failure);
  }
  // Parts may come in any order, so a missing FREQ is known only after the last one.
  if (!has_freq) return refuse("no FREQ");
  // Second 60 allows for a leap second, day 366 for a leap year and week 53 for a long year. The
  // signed lists may count from the end, so BYMONTHDAY=-1 passes.
  if (!all_within(rule.by_month, 1, 12) || !all_within(rule.by_hour, 0, 23) || !all_within(rule.by_minute, 0, 59) ||
      !all_within(rule.by_second, 0, 60) || !signed_within(rule.by_month_day, 31) ||
      !signed_within(rule.by_year_day, 366) || !signed_within(rule.by_week_no, 53) ||
      !signed_within(rule.by_set_pos, 366))
    return refuse("value out of range");
  return rule;
}

}  // namespace nimbrel::ical
