#include "libs/ical/zone_definition.h"

#include <cstdlib>
#include <string>

namespace nimbrel::ical {
namespace {

std::string offset_text(std::int32_t offset) {
  const std::int32_t magnitude = std::abs(offset);
  char out[16];
  const int h = magnitude / 3600, m = magnitude / 60 % 60, s = magnitude % 60;
  if (s != 0)
    std::snprintf(out, sizeof out, "%c%02d%02d%02d", offset < 0 ? '-' : '+', h, m, s);
  else
    std::snprintf(out, sizeof out, "%c%02d%02d", offset < 0 ? '-' : '+', h, m);
  return out;
}

// The local time a change happens at, on the clock before it (how an observance starts).
DateTime local_onset(const ZoneChange& change) {
  return add_seconds(change.utc, change.offset_before).value_or(change.utc);
}

Component observance(const ZoneChange& change, const DateTime& onset) {
  Component out = Component::create(change.daylight ? "DAYLIGHT" : "STANDARD");
  out.properties.push_back(Property::create("DTSTART", format_basic_date_time(onset)));
  out.properties.push_back(Property::create("TZOFFSETFROM", offset_text(change.offset_before)));
  out.properties.push_back(Property::create("TZOFFSETTO", offset_text(change.offset_after)));
  if (!change.abbreviation.empty()) out.properties.push_back(Property::create("TZNAME", escape_text(change.abbreviation)));
  return out;
}

// A yearly rule: the n-th (or, with -1, the last) weekday of a month at a time of day.
struct YearlyRule {
  unsigned month = 1;
  int ordinal = 1;
  unsigned weekday = 6;  // Monday 0 ... Sunday 6
  std::int32_t time = 0;

  std::int64_t day_in(std::int64_t year) const {
    const unsigned length = days_in_month(year, month);
    if (ordinal < 0) {
      const std::int64_t last = days_from_ymd(static_cast<int>(year), month, length);
      return last - static_cast<std::int64_t>((weekday_of(last) + 7 - weekday) % 7);
    }
    const std::int64_t first = days_from_ymd(static_cast<int>(year), month, 1);
    return first + static_cast<std::int64_t>((weekday + 7 - weekday_of(first)) % 7) + 7 * (ordinal - 1);
  }
  std::string text() const {
    static constexpr const char* days[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    return "FREQ=YEARLY;BYMONTH=" + std::to_string(month) + ";BYDAY=" + std::to_string(ordinal) + days[weekday];
  }
};

// The rules that fit the onset: its week of the month, and "last" in the last seven days.
std::vector<YearlyRule> rules_for(const DateTime& onset) {
  const Ymd date = ymd_from_days(onset.days);
  const YearlyRule nth{date.month, static_cast<int>((date.day - 1) / 7 + 1), weekday_of(onset.days), onset.seconds};
  std::vector<YearlyRule> out;
  if (nth.ordinal <= 4) out.push_back(nth);
  if (date.day + 7 > days_in_month(date.year, date.month)) out.push_back({nth.month, -1, nth.weekday, nth.time});
  return out;
}

// The one rule every change of the kind follows, with the same offsets, one a year.
std::optional<YearlyRule> common_rule(const std::vector<const ZoneChange*>& changes) {
  if (changes.size() < 2) return std::nullopt;
  const DateTime first = local_onset(*changes.front());
  for (const YearlyRule& rule : rules_for(first)) {
    bool fits = true;
    std::int64_t year = ymd_from_days(first.days).year;
    for (const ZoneChange* change : changes) {
      const DateTime onset = local_onset(*change);
      fits = fits && onset.seconds == rule.time && onset.days == rule.day_in(year) &&
             change->offset_before == changes.front()->offset_before &&
             change->offset_after == changes.front()->offset_after;
      ++year;
    }
    if (fits) return rule;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Component> zone_definition(const Zone& zone, const DateTime& from) {
  constexpr std::int64_t year = 366;
  const DateTime since{from.days - year, from.seconds, 0};
  const DateTime until{from.days + 10 * year, from.seconds, 0};
  auto history = zone_history(zone, since, until);
  if (!history) return std::nullopt;
  Component out = Component::create("VTIMEZONE");
  out.properties.push_back(Property::create("TZID", escape_text(zone.name())));

  // From the last change before `from` on, so that the first observance covers it.
  std::vector<ZoneChange> changes;
  for (const ZoneChange& change : history->changes) {
    if (change.utc <= from) changes.clear();
    changes.push_back(change);
  }
  if (changes.empty() || changes.front().utc > from) {
    ZoneChange standing = history->in_force;
    standing.offset_before = standing.offset_after;
    out.components.push_back(observance(standing, DateTime::midnight(0)));
  }

  std::vector<const ZoneChange*> daylight, standard;
  for (const ZoneChange& change : changes) (change.daylight ? daylight : standard).push_back(&change);
  const auto daylight_rule = common_rule(daylight), standard_rule = common_rule(standard);
  if (daylight_rule && standard_rule) {
    for (const auto& [kind, rule] : {std::pair{&daylight, *daylight_rule}, std::pair{&standard, *standard_rule}}) {
      Component part = observance(*kind->front(), local_onset(*kind->front()));
      part.properties.insert(part.properties.begin() + 3, Property::create("RRULE", rule.text()));
      out.components.push_back(std::move(part));
    }
    return out;
  }
  for (const ZoneChange& change : changes) out.components.push_back(observance(change, local_onset(change)));
  return out;
}

}  // namespace nimbrel::ical
