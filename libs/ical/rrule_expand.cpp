/*
 * Turns a recurrence rule into a sorted list of instance starts by walking forward from DTSTART
 * one period at a time. expand_rrule puts out DTSTART itself, then asks Expander::period for the
 * candidates of each interval-th period and applies UNTIL, the horizon, the floor, COUNT and the
 * caps to them. For daily and coarser rules a period gathers days in `dates` and pairs them with
 * the clock times in `times`; finer rules fill `candidates` directly. `week_start` and `times`
 * have to be set before the first call of period, which empties and refills the other two lists.
 */
#include <algorithm>
#include <limits>

#include "libs/ical/rrule.h"

namespace nimbrel::ical {
namespace {

// Keeps m * unit far inside 64 bits: 2147483647 * 3600 is about 7.7e12. A larger step ends the
// expansion.
constexpr std::int64_t max_sub_daily_step = std::numeric_limits<std::int32_t>::max();

// Monday is 0 and Sunday 6. The weekday arithmetic below mixes these values with those of
// weekday_of, so the two numberings have to agree.
unsigned weekday_index(Weekday w) { return static_cast<unsigned>(w); }

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Holds references to the rule and to DTSTART, so both have to outlive it.
struct Expander {
  const Rrule& rule;
  const DateTime& dtstart;
  Ymd start_ymd;
  unsigned start_weekday;
  // One bit per weekday_index: MO and WE give 1 | 4 = 5.
  std::uint32_t weekday_mask = 0;  // BYDAY weekdays, ordinals ignored
  // May be unsorted and hold repeats, which period removes after pairing the times with days.
  // Stays empty for sub-daily rules.
  std::vector<std::int32_t> times;  // candidate seconds of the day
  std::vector<std::int64_t> dates;  // scratch: candidate days
  std::vector<DateTime> candidates;

  Expander(const Rrule& r, const DateTime& start) : rule(r), dtstart(start) {
    start_ymd = start.ymd();
    start_weekday = weekday_of(start.days);
    for (const auto& d : rule.by_day) weekday_mask |= 1u << weekday_index(d.weekday);
  }

  bool weekday_matches(std::int64_t days) const {
    return rule.by_day.empty() || (weekday_mask >> weekday_of(days) & 1u);
  }

  // Negative entries count from the month's end: in a 30-day month -1 stands for 30 + 1 - 1 = 30.
  // An entry of 0 matches no day.
  static bool month_day_matches(const std::vector<std::int32_t>& list, const Ymd& d) {
    const auto length = static_cast<std::int32_t>(days_in_month(d.year, d.month));
    for (std::int32_t n : list)
      if (n == static_cast<std::int32_t>(d.day) || (n < 0 && length + 1 + n == static_cast<std::int32_t>(d.day)))
        return true;
    return false;
  }

  // BYMONTH, BYMONTHDAY and the BYDAY weekdays as limits.
  bool passes_limits(std::int64_t days) const {
    if (rule.by_month.empty() && rule.by_month_day.empty() && rule.by_day.empty()) return true;
    const Ymd d = ymd_from_days(days);
    if (!rule.by_month.empty() && !contains(rule.by_month, d.month)) return false;
    if (!rule.by_month_day.empty() && !month_day_matches(rule.by_month_day, d)) return false;
    return weekday_matches(days);
  }

  // Combines every hour, minute and second of the rule; a part the rule lacks comes from DTSTART.
  // BYHOUR=9,17 with a start at 08:30:00 gives 34200 (09:30) and 63000 (17:30).
  void build_times() {
    const std::int32_t s = dtstart.seconds;
    const std::vector<std::uint32_t> own_hour{static_cast<std::uint32_t>(s / 3600)};
    const std::vector<std::uint32_t> own_minute{static_cast<std::uint32_t>(s / 60 % 60)};
    const std::vector<std::uint32_t> own_second{static_cast<std::uint32_t>(s % 60)};
    const auto& hours = rule.by_hour.empty() ? own_hour : rule.by_hour;
    const auto& minutes = rule.by_minute.empty() ? own_minute : rule.by_minute;
    const auto& seconds = rule.by_second.empty() ? own_second : rule.by_second;
    for (auto h : hours) {
      if (h > 23) continue;
      for (auto m : minutes) {
        if (m > 59) continue;
        // A leap second (60) is pulled back to 59, so the time stays within its minute.
        // BYSECOND=59,60 thus yields the same time twice, which period merges.
        for (auto sec : seconds)
          times.push_back(static_cast<std::int32_t>(h * 3600 + m * 60 + std::min<std::uint32_t>(sec, 59)));
      }
    }
  }

  // Days of the span [first, last] for each BYDAY entry, ordinals counting within it.
  void weekday_expansion(std::int64_t first, std::int64_t last) {
    for (const auto& entry : rule.by_day) {
      const unsigned wd = weekday_index(entry.weekday);
      // Steps forward 0 to 6 days to the first such weekday. The + 7 keeps the unsigned difference
      // from wrapping: from a Wednesday (2) to a Monday (0) it is (0 + 7 - 2) % 7 = 5.
      const std::int64_t first_match = first + static_cast<std::int64_t>((wd + 7 - weekday_of(first)) % 7);
      if (first_match > last) continue;
      const std::int64_t matches = (last - first_match) / 7 + 1;
      if (!entry.ordinal) {
        for (std::int64_t i = 0; i < matches; ++i) dates.push_back(first_match + 7 * i);
      } else if (*entry.ordinal > 0) {
        // An ordinal beyond the matches yields nothing: 5MO is skipped in a month with four
        // Mondays.
        if (*entry.ordinal <= matches) dates.push_back(first_match + 7 * (*entry.ordinal - 1));
      } else if (-std::int64_t{*entry.ordinal} <= matches) {
        // Counts back from the end: with five matches, -1 gives first_match + 28. The test above
        // widens the ordinal before negating it, as the smallest 32-bit value has no positive
        // counterpart.
        dates.push_back(first_match + 7 * (matches + *entry.ordinal));
      }
    }
  }

  // BYMONTHDAY takes precedence and BYDAY then merely filters it, so BYMONTHDAY=13 with BYDAY=FR
  // gives the Fridays that are a 13th. With BYDAY alone the weekdays are expanded, ordinals
  // included.
  void month_expansion(int year, unsigned month) {
    const std::int64_t first = days_from_ymd(year, month, 1);
    const auto length = static_cast<std::int32_t>(days_in_month(year, month));
    if (!rule.by_month_day.empty()) {
      for (std::int32_t n : rule.by_month_day) {
        const std::int32_t day = n > 0 ? n : length + 1 + n;
        // Days the month lacks are skipped, not moved to its last day. An entry of 0 becomes
        // length + 1 and drops out here too.
        if (day < 1 || day > length) continue;
        const std::int64_t days = first + day - 1;
        if (weekday_matches(days)) dates.push_back(days);
      }
    } else if (!rule.by_day.empty()) {
      weekday_expansion(first, first + length - 1);
    } else if (start_ymd.day <= static_cast<unsigned>(length)) {
      dates.push_back(first + start_ymd.day - 1);
    }
  }

  void year_days(int year) {
    const std::int64_t first = days_from_ymd(year, 1, 1);
    const std::int64_t length = is_leap_year(year) ? 366 : 365;
    for (std::int32_t n : rule.by_year_day) {
      // -1 becomes length - 1, the last day of the year. Entry 366 has index 365 and is skipped in
      // a common year, and 0 maps to length and is skipped as well.
      const std::int64_t index = n > 0 ? n - 1 : length + n;
      if (index < 0 || index >= length) continue;
      const std::int64_t days = first + index;
      const Ymd d = ymd_from_days(days);
      if (!rule.by_month.empty() && !contains(rule.by_month, d.month)) continue;
      if (!weekday_matches(days)) continue;
      if (!rule.by_month_day.empty() && !month_day_matches(rule.by_month_day, d)) continue;
      dates.push_back(days);
    }
  }

  // Week 1 is the first week, counted from WKST, with at least four days in the year. `d` is how
  // far 1 January lies into its week; above 3, too few days are left and week 1 starts seven days
  // later.
  void week_numbers(int year) {
    const std::int64_t jan1 = days_from_ymd(year, 1, 1);
    const unsigned d = (weekday_of(jan1) + 7 - weekday_index(rule.wkst)) % 7;
    std::int64_t week1 = jan1 - d;
    if (d > 3) week1 += 7;
    // Adding 3 rounds so that the weeks end just where the next year's week 1 begins. For 2020
    // with a Monday start, week1 is 30 December 2019 and (368 + 3) / 7 = 53. Neighbouring years
    // therefore share no week and the periods stay in ascending order.
    const std::int64_t weeks = (days_from_ymd(year + 1, 1, 1) - week1 + 3) / 7;
    for (std::int32_t n : rule.by_week_no) {
      const std::int64_t index = n > 0 ? n - 1 : weeks + n;
      if (index < 0 || index >= weeks) continue;
      for (std::int64_t day = week1 + 7 * index; day < week1 + 7 * index + 7; ++day) {
        const bool weekday_ok = rule.by_day.empty() ? weekday_of(day) == start_weekday : weekday_matches(day);
        if (!weekday_ok) continue;
        if (!rule.by_month.empty() && !contains(rule.by_month, ymd_from_days(day).month)) continue;
        dates.push_back(day);
      }
    }
  }

  // The first part present, in this order, decides how days are generated: BYYEARDAY, BYWEEKNO,
  // BYMONTH, BYMONTHDAY, BYDAY, and last DTSTART's own month and day.
  void yearly(int year) {
    if (!rule.by_year_day.empty()) return year_days(year);
    if (!rule.by_week_no.empty()) return week_numbers(year);
    if (!rule.by_month.empty()) {
      for (auto month : rule.by_month) month_or_day(year, month);
      return;
    }
    if (!rule.by_month_day.empty()) {
      for (unsigned month = 1; month <= 12; ++month) month_or_day(year, month);
      return;
    }
    // Ordinals count within the whole year here, so 20MO is its twentieth Monday; under BYMONTH
    // they count within the month.
    if (!rule.by_day.empty()) return weekday_expansion(days_from_ymd(year, 1, 1), days_from_ymd(year, 12, 31));
    month_or_day(year, start_ymd.month);
  }

  void month_or_day(int year, unsigned month) {
    if (month < 1 || month > 12) return;
    if (!rule.by_month_day.empty() || !rule.by_day.empty()) return month_expansion(year, month);
    // A start on 29 February gives nothing in common years.
    if (start_ymd.day <= days_in_month(year, month)) dates.push_back(days_from_ymd(year, month, start_ymd.day));
  }

  // The candidates of period m; false when the period cannot be formed or starts past
  // the horizon.
  bool period(std::int64_t m, const DateTime& horizon) {
    // m counts units of the frequency from DTSTART, 0 being its own period.
    candidates.clear();
    dates.clear();
    switch (rule.freq) {
      case Frequency::secondly:
      case Frequency::minutely:
      case Frequency::hourly: {
        if (m > max_sub_daily_step) return false;
        const std::int64_t unit = rule.freq == Frequency::secondly ? 1 : rule.freq == Frequency::minutely ? 60 : 3600;
        const auto instant = add_seconds(dtstart, m * unit);
        if (!instant || *instant > horizon) return false;
        // An empty but valid period returns true, so that the caller goes on to the next one.
        if (!passes_limits(instant->days)) return true;
        const auto hour = static_cast<std::uint32_t>(instant->seconds / 3600);
        const auto minute = static_cast<std::uint32_t>(instant->seconds / 60 % 60);
        const auto second = static_cast<std::uint32_t>(instant->seconds % 60);
        if (!rule.by_hour.empty() && !contains(rule.by_hour, hour)) return true;
        // Start of the instant's hour, to which `add` puts minute and second. An hourly rule with
        // BYMINUTE=0,30 at 10:20:05 gives 10:00:05 and 10:30:05.
        const std::int32_t base = instant->seconds - instant->seconds % 3600;
        auto add = [&](std::uint32_t min, std::uint32_t sec) {
          candidates.push_back({instant->days, base + static_cast<std::int32_t>(min * 60 + std::min<std::uint32_t>(sec, 59)), 0});
        };
        const std::vector<std::uint32_t> own_second{second};
        const auto& seconds = rule.by_second.empty() ? own_second : rule.by_second;
        if (rule.freq == Frequency::secondly) {
          if (!rule.by_minute.empty() && !contains(rule.by_minute, minute)) return true;
          if (!rule.by_second.empty() && !contains(rule.by_second, second)) return true;
          candidates.push_back(*instant);
        } else if (rule.freq == Frequency::minutely) {
          if (!rule.by_minute.empty() && !contains(rule.by_minute, minute)) return true;
          for (auto sec : seconds) add(minute, sec);
        } else {
          const std::vector<std::uint32_t> own_minute{minute};
          for (auto min : rule.by_minute.empty() ? own_minute : rule.by_minute) {
            if (min > 59) continue;
            for (auto sec : seconds) add(min, sec);
          }
        }
        break;
      }
      case Frequency::daily: {
        if (m > max_days - dtstart.days) return false;
        const std::int64_t day = dtstart.days + m;
        // Tests the day's midnight; times later that day which pass the horizon are cut by
        // expand_rrule.
        if (DateTime::midnight(day) > horizon) return false;
        if (passes_limits(day)) dates.push_back(day);
        break;
      }
      case Frequency::weekly: {
        // Checks the bound by division before the multiplication is made.
        if (m > (max_days - week_start) / 7) return false;
        const std::int64_t first = week_start + 7 * m;
        if (first > max_days) return false;
        if (DateTime::midnight(first) > horizon) return false;
        for (std::int64_t day = first; day < first + 7; ++day) {
          const bool weekday_ok = rule.by_day.empty() ? weekday_of(day) == start_weekday : weekday_matches(day);
          if (!weekday_ok) continue;
          if (!rule.by_month.empty() && !contains(rule.by_month, ymd_from_days(day).month)) continue;
          dates.push_back(day);
        }
        break;
      }
      case Frequency::monthly: {
        // Months counted from year 0. November 2024 plus 3 is 2024 * 12 + 10 + 3 = 24301, which
        // splits into year 2025 and remainder 1, February.
        const std::int64_t index = std::int64_t{start_ymd.year} * 12 + (start_ymd.month - 1) + m;
        if (index / 12 > max_year) return false;
        const int year = static_cast<int>(index / 12);
        const auto month = static_cast<unsigned>(index % 12 + 1);
        if (DateTime::midnight(days_from_ymd(year, month, 1)) > horizon) return false;
        if (rule.by_month.empty() || contains(rule.by_month, month)) month_expansion(year, month);
        break;
      }
      case Frequency::yearly: {
        if (m > max_year - start_ymd.year) return false;
        const int year = start_ymd.year + static_cast<int>(m);
        if (DateTime::midnight(days_from_ymd(year, 1, 1)) > horizon) return false;
        yearly(year);
        break;
      }
    }
    for (std::int64_t day : dates) {
      if (day < min_days || day > max_days) continue;
      for (std::int32_t t : times) candidates.push_back({day, t, 0});
    }
    // BYSETPOS needs an ordered set without repeats: BYMONTHDAY=31,-1 names the same day twice in
    // January.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    if (!rule.by_set_pos.empty()) select_by_set_pos();
    return true;
  }

  // Positions refer to the whole period, including candidates before DTSTART. With five candidates
  // -1 picks index 4; 0 and positions beyond the set pick nothing.
  void select_by_set_pos() {
    std::vector<DateTime> selected;
    const auto size = static_cast<std::int64_t>(candidates.size());
    for (std::int32_t p : rule.by_set_pos) {
      const std::int64_t index = p > 0 ? p - 1 : size + p;
      if (index >= 0 && index < size) selected.push_back(candidates[static_cast<std::size_t>(index)]);
    }
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    candidates = std::move(selected);
  }

  // First day of DTSTART's week by WKST. Set by expand_rrule and read for weekly rules.
  std::int64_t week_start = 0;
};

}  // namespace

std::vector<DateTime> expand_rrule(const Rrule& rule, const DateTime& dtstart, std::optional<DateTime> until,
                                   const DateTime& horizon, std::optional<DateTime> floor) {
  // Instances before the floor are counted for COUNT but neither kept nor counted toward the
  // instance cap, so an old endless rule still reaches today's window.
  const auto kept = [&](const DateTime& t) { return !floor || !(t < *floor); };
  std::vector<DateTime> out;
  if (until && dtstart > *until) return {};
  if (kept(dtstart)) out.push_back(dtstart);
  // DTSTART counts as the first instance even when the rule's parts do not match it, so a COUNT
  // below 2 ends here.
  std::uint64_t counted = 1;
  if (rule.count && *rule.count < 2) return out;
  // Comes after the push, so a DTSTART past the horizon is still returned.
  if (dtstart > horizon) return out;

  Expander expander(rule, dtstart);
  // With INTERVAL=2, BYDAY=TU,SU and a Tuesday start, a Monday WKST puts the next Sunday 5 days
  // on. With a Sunday WKST that week's Sunday lies before the start, and the next one used is 12
  // days on.
  expander.week_start = dtstart.days - static_cast<std::int64_t>((weekday_of(dtstart.days) + 7 - weekday_index(rule.wkst)) % 7);
  // Relies on the order of the Frequency values, finest first.
  if (rule.freq >= Frequency::daily) expander.build_times();

  // Empty periods use up the cap too, so a rule that matches nothing still ends.
  for (std::size_t k = 0; k < rrule_period_cap; ++k) {
    const std::int64_t m = static_cast<std::int64_t>(k) * rule.interval;
    if (!expander.period(m, horizon)) break;
    for (const DateTime& candidate : expander.candidates) {
      // Drops DTSTART, already put out, and whatever its own period holds before it.
      if (candidate <= dtstart) continue;
      // Candidates ascend within and across periods, so the first one past a bound ends
      // everything.
      if ((until && candidate > *until) || candidate > horizon) return out;
      ++counted;
      if (kept(candidate)) out.push_back(candidate);
      if ((rule.count && counted >= *rule.count) || out.size() >= rrule_instance_cap) return out;
    }
  }
  return out;
}

}  // namespace nimbrel::ical
