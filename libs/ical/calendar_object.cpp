#include "libs/ical/calendar_object.h"

#include <algorithm>

#include "libs/ical/date_value.h"
#include "libs/ical/defined_zones.h"
#include "libs/ical/rrule.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::ical {
namespace {

using Kind = DateValue::Kind;

// The zone floating times and dates are read in: the calendar's, else this device's, looked up
// only once such a value is read (most events name their zone or UTC), else UTC.
class FloatingZone {
 public:
  explicit FloatingZone(std::optional<Zone> calendar) : zone_(std::move(calendar)), known_(zone_.has_value()) {}
  const std::optional<Zone>& get() const {
    if (!known_) {
      zone_ = device_zone();
      known_ = true;
    }
    return zone_;
  }

 private:
  mutable std::optional<Zone> zone_;
  mutable bool known_;
};

DateTime in_floating_zone(const DateTime& wall, const FloatingZone& floating) {
  const auto& zone = floating.get();
  return zone ? local_to_utc(*zone, wall) : wall;
}

// A value as an instant: floating values and dates in the floating zone, or UTC.
DateTime to_instant(const DateValue& value, const FloatingZone& floating) {
  switch (value.kind) {
    case Kind::utc:
      return value.time;
    case Kind::zoned:
      return local_to_utc(*value.zone, value.time);
    case Kind::date:
      return in_floating_zone(DateTime::midnight(value.time.days), floating);
    case Kind::floating:
      break;
  }
  return in_floating_zone(value.time, floating);
}

// A wall-clock time of the frame given by a value's kind and zone, as an instant.
DateTime wall_to_instant(const DateValue& frame, const DateTime& wall, const FloatingZone& floating) {
  DateValue value = frame;
  value.time = wall;
  return to_instant(value, floating);
}

DateTime local_date(const DateTime& instant, const FloatingZone& floating) {
  const auto& zone = floating.get();
  return zone ? utc_to_local(*zone, instant) : instant;
}

// An instant on the wall clock of the master's start.
DateTime place_on_wall_clock(const DateValue& start, const DateTime& instant, const FloatingZone& floating) {
  switch (start.kind) {
    case Kind::utc:
      return instant;
    case Kind::zoned:
      return utc_to_local(*start.zone, instant);
    case Kind::date:
    case Kind::floating:
      break;
  }
  return local_date(instant, floating);
}

// The whole days of a DURATION's date part (weeks and days), signed as the duration is: they
// are nominal, so an instance keeps its wall-clock end across a change of offset; its time
// part is exact.
std::int64_t nominal_days(std::string_view text) {
  text = unicode::trim(text);
  const bool negative = !text.empty() && text.front() == '-';
  std::int64_t days = 0, number = 0;
  for (char c : text) {
    if (c == 'T' || c == 't') break;
    if (c >= '0' && c <= '9') {
      if (number > 1'000'000'000) return 0;  // far beyond the years a time can name
      number = number * 10 + (c - '0');
    } else if (c == 'W' || c == 'w' || c == 'D' || c == 'd') {
      days += (c == 'W' || c == 'w') ? number * 7 : number;
      number = 0;
    }
  }
  return negative ? -days : days;
}

// How each instance of a timed master lasts: the exact seconds between its start and end, or
// for a DURATION its nominal days and exact rest.
struct InstanceLength {
  std::int64_t days = 0;
  std::int64_t seconds = 0;
};

InstanceLength timed_length(const Component& master, const EventSpan& span, const FloatingZone& floating) {
  const auto& properties = master.properties;
  const bool by_end = find_property(properties, "DTEND") ||
                      (find_property(properties, "DTSTART") && find_property(properties, "DUE"));
  if (!by_end)
    if (const Property* duration = find_property(properties, "DURATION"))
      if (const auto total = parse_duration(duration->value)) {
        const std::int64_t days = nominal_days(duration->value);
        return {days, *total - days * seconds_per_day};
      }
  return {0, seconds_between(to_instant(span.end, floating), to_instant(span.start, floating))};
}

bool in_window(const DateTime& start, const DateTime& end, const DateTime& from, const DateTime& to) {
  if (end > start) return start < to && end > from;
  return from <= start && start < to;
}

std::optional<std::string> raw_rrule(const Component* item) {
  if (!item) return std::nullopt;
  const Property* rrule = find_property(item->properties, "RRULE");
  if (!rrule) return std::nullopt;
  return rrule->value;
}

std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = text.find(',', pos);
    pieces.push_back(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (comma == std::string_view::npos) return pieces;
    pos = comma + 1;
  }
}

// The first item without RECURRENCE-ID, for const and mutable lists alike.
template <class C>
C* first_master(std::span<C> components) {
  for (auto& item : components)
    if (is_calendar_item(item) && !find_property(item.properties, "RECURRENCE-ID")) return &item;
  return nullptr;
}

template <class T>
void sort_unique(std::vector<T>& list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

template <class T>
bool sorted_contains(const std::vector<T>& list, const T& value) {
  return std::binary_search(list.begin(), list.end(), value);
}

}  // namespace

bool is_calendar_item(const Component& component) {
  return component.name == "VEVENT" || component.name == "VTODO" || component.name == "VJOURNAL";
}

Result<CalendarObject, LineError> parse_calendar_object(std::string_view text) {
  auto parsed = parse_content_lines(text);
  if (!parsed) return fail(std::move(parsed.error()));
  if (parsed->size() != 1 || parsed->front().name != "VCALENDAR")
    return fail(LineError::invalid("expected one VCALENDAR"));
  Component& calendar = parsed->front();
  const Component* first = nullptr;
  std::optional<std::string> uid;
  for (const auto& item : calendar.components) {
    if (!is_calendar_item(item)) continue;
    const auto item_uid = property_text(item.properties, "UID");
    if (!first) {
      first = &item;
      if (!item_uid || unicode::trim(*item_uid).empty()) return fail(LineError::invalid("missing UID"));
      uid = item_uid;
    } else if (item_uid != uid) {
      return fail(LineError::invalid("components with different UIDs"));
    }
  }
  if (!first) return fail(LineError::invalid("no VEVENT, VTODO or VJOURNAL"));
  return CalendarObject{std::move(calendar)};
}

std::string component_uid(std::span<const Component> components) {
  for (const auto& item : components)
    if (is_calendar_item(item)) return property_text(item.properties, "UID").value_or("");
  return "";
}

const Component* master_component(std::span<const Component> components) {
  const Component* first = nullptr;
  for (const auto& item : components) {
    if (!is_calendar_item(item)) continue;
    if (!find_property(item.properties, "RECURRENCE-ID")) return &item;
    if (!first) first = &item;
  }
  return first;
}

Component* master_component_mut(std::span<Component> components) { return first_master(components); }

namespace {

std::vector<std::pair<const Component*, DateTime>> overrides_in(std::span<const Component> components,
                                                              const FloatingZone& floating) {
  std::vector<std::pair<const Component*, DateTime>> out;
  for (const auto& item : components) {
    if (!is_calendar_item(item)) continue;
    const Property* recurrence_id = find_property(item.properties, "RECURRENCE-ID");
    if (!recurrence_id) continue;
    const auto value = property_time(*recurrence_id);
    if (!value) continue;
    out.emplace_back(&item, to_instant(*value, floating));
  }
  return out;
}

}  // namespace

std::vector<std::pair<const Component*, DateTime>> overridden_instances(std::span<const Component> components,
                                                                      std::optional<Zone> calendar_zone) {
  return overrides_in(components, FloatingZone(std::move(calendar_zone)));
}

std::optional<Alarm> listed_alarm(const Component& alarm, const DateTime& start, const DateTime& end) {
  const Property* trigger = find_property(alarm.properties, "TRIGGER");
  if (!trigger) return std::nullopt;
  __int128 seconds_before = 0;
  const auto value_type = parameter_value(*trigger, "VALUE");
  if (value_type && equals_ignore_ascii_case(*value_type, "DATE-TIME")) {
    const auto at = property_time(*trigger);
    if (!at) return std::nullopt;
    const DateTime instant = at->kind == Kind::zoned ? local_to_utc(*at->zone, at->time) : at->time;
    seconds_before = seconds_between(start, instant);
  } else {
    const auto duration = parse_duration(trigger->value);
    if (!duration) return std::nullopt;
    const auto related = parameter_value(*trigger, "RELATED");
    if (related && equals_ignore_ascii_case(*related, "END"))
      seconds_before = __int128{seconds_between(start, end)} - *duration;
    else
      seconds_before = -__int128{*duration};
  }
  std::string action = ascii_upper(unicode::trim(property_text(alarm.properties, "ACTION").value_or("")));
  if (action.empty()) action = "DISPLAY";
  return Alarm{std::move(action), static_cast<std::int64_t>(seconds_before / 60)};
}

std::vector<Alarm> occurrence_alarms(const Component& item, const DateTime& start, const DateTime& end) {
  std::vector<Alarm> alarms;
  for (const auto& alarm : item.components) {
    if (!equals_ignore_ascii_case(alarm.name, "VALARM")) continue;
    if (auto listed = listed_alarm(alarm, start, end)) alarms.push_back(std::move(*listed));
  }
  return alarms;
}

std::optional<ItemInstants> item_instants(const Component& item, std::optional<Zone> calendar_zone) {
  const auto span = event_span(item.properties);
  if (!span) return std::nullopt;
  const FloatingZone floating(std::move(calendar_zone));
  return ItemInstants{to_instant(span->start, floating), to_instant(span->end, floating)};
}

namespace {

std::optional<Occurrence> occurrence_in(const Component& item, const DateTime& start, const DateTime& end, bool all_day,
                                        const std::optional<std::string>& rrule, std::optional<DateTime> recurrence_id,
                                        const FloatingZone& floating) {
  auto uid = property_text(item.properties, "UID");
  if (!uid) return std::nullopt;
  Occurrence o;
  o.uid = std::move(*uid);
  o.component = item.name;
  o.summary = property_text(item.properties, "SUMMARY").value_or("");
  o.alarms = occurrence_alarms(item, start, end);
  o.rrule = rrule;
  o.location = property_text(item.properties, "LOCATION");
  o.description = property_text(item.properties, "DESCRIPTION");
  o.start = start;
  o.end = end;
  o.recurrence_id = recurrence_id;
  o.all_day = all_day;
  if (all_day) {
    o.display_start = EventTime::date(local_date(start, floating).days);
    o.display_end = EventTime::date(local_date(end, floating).days);
  } else {
    o.display_start = EventTime::date_time(start);
    o.display_end = EventTime::date_time(end);
  }
  return o;
}

}  // namespace

std::optional<Occurrence> build_occurrence(const Component& item, const DateTime& start, const DateTime& end,
                                           bool all_day, const std::optional<std::string>& rrule,
                                           std::optional<DateTime> recurrence_id, std::optional<Zone> calendar_zone) {
  return occurrence_in(item, start, end, all_day, rrule, recurrence_id, FloatingZone(std::move(calendar_zone)));
}

std::vector<Occurrence> expand_occurrences(std::span<const Component> components, const DateTime& from,
                                           const DateTime& to, std::optional<Zone> calendar_zone) {
  const DefinedZones defined_zones(components);
  const FloatingZone floating(std::move(calendar_zone));
  std::vector<Occurrence> out;
  const auto overrides = overrides_in(components, floating);
  std::vector<DateTime> overridden;
  for (const auto& [item, instant] : overrides) overridden.push_back(instant);
  sort_unique(overridden);

  const Component* master = first_master(components);
  const auto span = master ? event_span(master->properties) : std::nullopt;
  if (master && span) {
    const std::optional<std::string> rrule_text = raw_rrule(master);
    const DateValue& start = span->start;
    const bool all_day = start.kind == Kind::date;
    // An all-day instance lasts its days on the wall clock; a timed one as its event does.
    const std::int64_t days_long = seconds_between(span->end.time, span->start.time);
    const InstanceLength instance_length = all_day ? InstanceLength{} : timed_length(*master, *span, floating);
    const std::int64_t longest = all_day ? days_long : instance_length.days * seconds_per_day + instance_length.seconds + 3600;
    const DateTime dtstart = start.time;
    const std::int64_t lookback = std::max<std::int64_t>(longest, 0) + seconds_per_day;
    const DateTime lower = add_seconds(from, -lookback).value_or(from);

    std::vector<DateTime> instances;
    // RDATE periods carry their own length, by the instance's wall-clock start.
    std::vector<std::pair<DateTime, std::int64_t>> period_lengths;
    const auto rule = rrule_text ? parse_rrule(*rrule_text) : fail(LineError::value(""));
    if (rule) {
      std::optional<DateTime> until;
      if (rule->until) {
        if (rule->until->kind == Kind::date)
          until = DateTime{rule->until->time.days, seconds_per_day - 1, 0};
        else
          until = place_on_wall_clock(start, to_instant(*rule->until, floating), floating);
      }
      const DateTime wall_to = place_on_wall_clock(start, to, floating);
      const DateTime horizon = add_seconds(wall_to, seconds_per_day).value_or(wall_to);
      // A day more than the window's lookback, so no instance that reaches in is left out.
      const DateTime floor = place_on_wall_clock(start, add_seconds(lower, -seconds_per_day).value_or(lower), floating);
      instances = expand_rrule(*rule, dtstart, until, horizon, floor);
    } else {
      instances.push_back(dtstart);
    }

    for (const auto* rdate : [&] {
           std::vector<const Property*> list;
           for (const auto& p : master->properties)
             if (equals_ignore_ascii_case(p.name, "RDATE")) list.push_back(&p);
           return list;
         }()) {
      const auto tzid = parameter_value(*rdate, "TZID");
      const auto value_type = parameter_value(*rdate, "VALUE");
      const bool periods = value_type && equals_ignore_ascii_case(*value_type, "PERIOD");
      for (std::string_view piece : split_commas(rdate->value)) {
        const std::size_t slash = piece.find('/');
        if (periods || slash != std::string_view::npos) {
          if (slash == std::string_view::npos) continue;
          const auto value = parse_date_value(piece.substr(0, slash), tzid, std::nullopt);
          if (!value) continue;
          const DateTime begin = to_instant(*value, floating);
          const DateTime wall = place_on_wall_clock(start, begin, floating);
          instances.push_back(wall);
          const std::string_view second = piece.substr(slash + 1);
          std::optional<std::int64_t> length;
          if (!second.empty() && (second[0] == 'P' || second[0] == 'p' || second[0] == '+' || second[0] == '-')) {
            if (const auto d = parse_duration(second)) length = *d;
          } else if (const auto end = parse_date_value(second, tzid, std::nullopt)) {
            length = seconds_between(to_instant(*end, floating), begin);
          }
          if (length && *length >= 0) period_lengths.emplace_back(wall, *length);
          continue;
        }
        const auto value = parse_date_value(piece, tzid, value_type);
        if (!value) continue;
        instances.push_back(value->kind == Kind::date
                                ? value->time
                                : place_on_wall_clock(start, to_instant(*value, floating), floating));
      }
    }

    std::vector<std::int64_t> excluded_dates;
    std::vector<DateTime> excluded_instants;
    for (const auto& p : master->properties) {
      if (!equals_ignore_ascii_case(p.name, "EXDATE")) continue;
      const auto tzid = parameter_value(p, "TZID");
      const auto value_type = parameter_value(p, "VALUE");
      for (std::string_view piece : split_commas(p.value)) {
        const auto value = parse_date_value(unicode::trim(piece), tzid, value_type);
        if (!value) continue;
        if (value->kind == Kind::date)
          excluded_dates.push_back(value->time.days);
        else
          excluded_instants.push_back(to_instant(*value, floating));
      }
    }
    sort_unique(excluded_dates);
    sort_unique(excluded_instants);

    std::stable_sort(instances.begin(), instances.end());
    instances.erase(std::unique(instances.begin(), instances.end()), instances.end());

    sort_unique(period_lengths);
    const std::int64_t longest_period = period_lengths.empty() ? 0 : std::max_element(period_lengths.begin(), period_lengths.end(),
        [](const auto& a, const auto& b) { return a.second < b.second; })->second;
    const DateTime period_lower = add_seconds(from, -(longest_period + seconds_per_day)).value_or(from);
    const DateTime upper = add_seconds(to, seconds_per_day).value_or(to);
    const DateValue& end_frame = span->end;

    for (const DateTime& instance : instances) {
      const DateTime start_instant = all_day ? wall_to_instant(start, DateTime::midnight(instance.days), floating)
                                             : wall_to_instant(start, instance, floating);
      if (sorted_contains(excluded_instants, start_instant) || sorted_contains(excluded_dates, instance.days)) continue;
      const auto period = std::lower_bound(period_lengths.begin(), period_lengths.end(), instance,
                                           [](const auto& entry, const DateTime& t) { return entry.first < t; });
      const bool own_length = period != period_lengths.end() && period->first == instance;
      if (start_instant < (own_length ? std::min(lower, period_lower) : lower) || !(start_instant < upper)) continue;
      std::optional<DateTime> end_instant_or;
      if (own_length) {
        end_instant_or = add_seconds(start_instant, period->second);
      } else if (all_day) {
        if (const auto end_wall = add_seconds(instance, days_long))
          end_instant_or = end_frame.kind == Kind::date
                               ? wall_to_instant(end_frame, DateTime::midnight(end_wall->days), floating)
                               : wall_to_instant(end_frame, *end_wall, floating);
      } else if (instance_length.days == 0) {
        end_instant_or = add_seconds(start_instant, instance_length.seconds);
      } else if (const auto end_wall = add_seconds(instance, instance_length.days * seconds_per_day)) {
        end_instant_or = add_seconds(wall_to_instant(start, *end_wall, floating), instance_length.seconds);
      }
      if (!end_instant_or) continue;
      const DateTime end_instant = *end_instant_or;
      if (!start_instant.in_range() || !end_instant.in_range()) continue;
      if (sorted_contains(overridden, start_instant)) continue;
      auto occurrence = occurrence_in(*master, start_instant, end_instant, all_day, rrule_text, std::nullopt, floating);
      if (occurrence && in_window(occurrence->start, occurrence->end, from, to)) out.push_back(std::move(*occurrence));
    }
  }

  const std::optional<std::string> override_rrule = raw_rrule(master_component(components));
  for (const auto& [item, recurrence_id] : overrides) {
    const auto item_span = event_span(item->properties);
    if (!item_span) continue;
    const DateTime start = to_instant(item_span->start, floating);
    const DateTime end = to_instant(item_span->end, floating);
    if (!start.in_range() || !end.in_range()) continue;
    auto occurrence = occurrence_in(*item, start, end, item_span->start.kind == Kind::date, override_rrule,
                                       recurrence_id, floating);
    if (occurrence && in_window(start, end, from, to)) out.push_back(std::move(*occurrence));
  }

  std::stable_sort(out.begin(), out.end(), [](const Occurrence& a, const Occurrence& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.uid < b.uid;
  });
  return out;
}

}  // namespace nimbrel::ical
