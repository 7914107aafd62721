#include "libs/ical/event_writer.h"

#include <limits>

#include "libs/ical/date_value.h"
#include "libs/ical/defined_zones.h"
#include "libs/ical/rrule.h"
#include "libs/ical/zone_definition.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::ical {
namespace {

std::string relative_trigger(std::int64_t minutes_before) {
  // Negated in unsigned arithmetic, so the smallest 64-bit count has a magnitude too.
  if (minutes_before > 0) return "-PT" + std::to_string(minutes_before) + "M";
  return "PT" + std::to_string(0ULL - static_cast<unsigned long long>(minutes_before)) + "M";
}

std::string utc_stamp(const DateTime& now) { return format_basic_date_time(now) + "Z"; }

DateValue as_date_value(const EventTime& time) {
  return time.kind == EventTime::Kind::date ? DateValue::date(time.time.days) : DateValue::utc(time.time);
}

// A text that reads as it did keeps its lines (and parameters) as they were.
void set_or_remove_text(Component& event, std::string_view name, const std::optional<std::string>& text) {
  if (!text) {
    remove_property(event, name);
  } else if (property_text(event.properties, name) != text) {
    set_property(event, Property::create(name, escape_text(*text)));
  }
}

// SEQUENCE plus one, or 0 when it does not read or cannot grow.
std::uint32_t next_sequence(std::string_view value) {
  value = unicode::trim(value);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty() || value.size() > 10) return 0;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n >= std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(n + 1);
}

bool recurs(std::span<const Component> components, const Component& master) {
  for (const char* name : {"RRULE", "RDATE", "EXDATE"})
    if (find_property(master.properties, name)) return true;
  for (const auto& item : components)
    if (is_calendar_item(item) && find_property(item.properties, "RECURRENCE-ID")) return true;
  return false;
}

// How the item's times were written before the edit: in a zone (TZID), or floating.
struct TimeFrame {
  std::optional<Zone> zone;      // a TZID that resolves
  std::string tzid;              // its text as the file had it
  std::optional<Zone> floating;  // floating in the calendar's zone (none: UTC)
  bool is_floating = false;
};

std::optional<TimeFrame> frame_of(const Property* property, std::optional<Zone> calendar_zone) {
  if (!property) return std::nullopt;
  const auto value = property_time(*property);
  if (!value) return std::nullopt;
  if (value->kind == DateValue::Kind::zoned)
    return TimeFrame{value->zone, std::string(parameter_value(*property, "TZID").value_or("")), std::nullopt, false};
  if (value->kind == DateValue::Kind::floating)
    return TimeFrame{std::nullopt, "", calendar_zone ? calendar_zone : device_zone(), true};
  return std::nullopt;
}

// A UTC instant written in the frame; the old property stays, lines and all, when it names
// the same wall-clock time in the same frame.
Property framed_property(std::string_view name, const DateTime& utc, const TimeFrame& frame, const Property* old) {
  Property fresh;
  if (frame.zone) {
    fresh = Property::create(name, format_basic_date_time(utc_to_local(*frame.zone, utc)))
                .with_param("TZID", frame.tzid);
  } else {
    fresh = Property::create(name, format_basic_date_time(frame.floating ? utc_to_local(*frame.floating, utc) : utc));
  }
  if (old) {
    const auto before = property_time(*old);
    const auto after = frame.zone ? parse_date_value(fresh.value, frame.tzid, std::nullopt)
                                  : parse_date_value(fresh.value, std::nullopt, std::nullopt);
    if (before && after && *before == *after) return *old;
  }
  return fresh;
}

// Writing a zoned or recurring start as UTC would move its instances across daylight-saving
// changes and orphan its EXDATEs and overrides: such times keep their frame.
void keep_time_frames(const EventFields& fields, std::span<const Component> components, Component& master,
                      const Property* old_start, const Property* old_end, std::optional<Zone> calendar_zone) {
  if (fields.start.kind != EventTime::Kind::date_time) return;
  auto start_frame = frame_of(old_start, calendar_zone);
  if (!start_frame) return;
  if (start_frame->is_floating && !recurs(components, master)) return;
  set_property(master, framed_property("DTSTART", fields.start.time, *start_frame, old_start));
  if (fields.end.kind != EventTime::Kind::date_time) return;
  const auto end_frame = frame_of(old_end, calendar_zone);
  set_property(master, framed_property("DTEND", fields.end.time, end_frame ? *end_frame : *start_frame, old_end));
}

// A repeating event's timed start and end written on its zone's wall clock, with the zone's
// definition added to the calendar when it has none of that TZID. A zone that is UTC all
// along leaves the times in UTC.
void write_in_zone(const EventFields& fields, Component& calendar, Component& event) {
  if (!fields.rrule || !fields.zone || fields.start.kind != EventTime::Kind::date_time ||
      fields.end.kind != EventTime::Kind::date_time)
    return;
  const Zone& zone = *fields.zone;
  auto definition = zone_definition(zone, fields.start.time);
  if (!definition) return;
  const bool utc_always = definition->components.size() == 1 &&
                          property_text(definition->components[0].properties, "TZOFFSETTO") == "+0000" &&
                          property_text(definition->components[0].properties, "TZOFFSETFROM") == "+0000";
  if (utc_always) return;
  const std::string tzid(zone.name());
  for (const auto& [name, time] : {std::pair{"DTSTART", fields.start.time}, std::pair{"DTEND", fields.end.time}})
    set_property(event, Property::create(name, format_basic_date_time(utc_to_local(zone, time))).with_param("TZID", tzid));
  for (const Component& child : calendar.components)
    if (child.name == "VTIMEZONE" && property_text(child.properties, "TZID") == tzid) return;
  calendar.components.insert(calendar.components.begin(), std::move(*definition));
}

}  // namespace

Result<Component, LineError> write_alarm(const Alarm& alarm, std::string_view summary) {
  const std::string action = ascii_upper(unicode::trim(alarm.action));
  if (action != "DISPLAY" && action != "AUDIO" && action != "EMAIL")
    return fail(LineError::value("alarm action " + alarm.action + ": DISPLAY, AUDIO or EMAIL"));
  std::string trigger = relative_trigger(alarm.trigger_minutes);
  Component valarm = Component::create("VALARM");
  valarm.properties.push_back(Property::create("ACTION", action));
  valarm.properties.push_back(Property::create("TRIGGER", std::move(trigger)));
  if (action != "AUDIO") valarm.properties.push_back(Property::create("DESCRIPTION", escape_text(summary)));
  if (action == "EMAIL") valarm.properties.push_back(Property::create("SUMMARY", escape_text(summary)));
  return valarm;
}

namespace {

bool is_valarm(const Component& c) { return equals_ignore_ascii_case(c.name, "VALARM"); }

// The event's alarms become the given ones, in their order. Each given alarm takes the
// listed VALARM it equals (the one at its own place first) as it was; else the next
// unclaimed listed one of its action, with only its TRIGGER rewritten, so that a recipient,
// a text of its own or a repeat stays; else a new one. Listed VALARMs left unclaimed are
// gone; VALARMs that were never listed (their trigger does not read) stay.
Result<void, LineError> merge_alarms(const std::vector<Alarm>& given, Component& event, std::string_view summary,
                                     const std::optional<ItemInstants>& listed_at) {
  std::vector<std::size_t> listed_index;  // into event.components
  std::vector<Alarm> listed;
  if (listed_at) {
    for (std::size_t k = 0; k < event.components.size(); ++k) {
      if (!is_valarm(event.components[k])) continue;
      if (auto alarm = listed_alarm(event.components[k], listed_at->start, listed_at->end)) {
        listed_index.push_back(k);
        listed.push_back(std::move(*alarm));
      }
    }
  }
  std::vector<bool> claimed(listed.size(), false);
  std::vector<std::optional<std::size_t>> same(given.size());
  for (std::size_t i = 0; i < given.size(); ++i) {
    const Alarm wanted{ascii_upper(unicode::trim(given[i].action)), given[i].trigger_minutes};
    auto take = [&](std::size_t k) {
      if (k >= listed.size() || claimed[k] || !(listed[k] == wanted)) return false;
      claimed[k] = true;
      same[i] = k;
      return true;
    };
    if (take(i)) continue;
    for (std::size_t k = 0; k < listed.size() && !take(k); ++k) {
    }
  }
  std::vector<Component> alarms;
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (same[i]) {
      alarms.push_back(event.components[listed_index[*same[i]]]);
      continue;
    }
    auto fresh = write_alarm(given[i], summary);
    if (!fresh) return fail(std::move(fresh.error()));
    const std::string action = ascii_upper(unicode::trim(given[i].action));
    std::size_t k = 0;
    while (k < listed.size() && (claimed[k] || listed[k].action != action)) ++k;
    if (k == listed.size()) {
      alarms.push_back(std::move(*fresh));
      continue;
    }
    claimed[k] = true;
    Component changed = event.components[listed_index[k]];
    set_property(changed, Property::create("TRIGGER", relative_trigger(given[i].trigger_minutes)));
    alarms.push_back(std::move(changed));
  }
  // In place of the first listed VALARM, or after the other children.
  std::vector<Component> children;
  bool placed = false;
  std::size_t next_listed = 0;
  for (std::size_t k = 0; k < event.components.size(); ++k) {
    if (next_listed < listed_index.size() && listed_index[next_listed] == k) {
      ++next_listed;
      if (!placed) {
        for (auto& alarm : alarms) children.push_back(std::move(alarm));
        placed = true;
      }
      continue;
    }
    children.push_back(std::move(event.components[k]));
  }
  if (!placed)
    for (auto& alarm : alarms) children.push_back(std::move(alarm));
  event.components = std::move(children);
  return {};
}

}  // namespace

Result<void, LineError> apply_event_fields(const EventFields& fields, Component& event, const DateTime& now,
                                           std::optional<ItemInstants> listed_at) {
  if (fields.rrule && !fields.recurrence_id) {
    if (auto rule = parse_rrule(*fields.rrule); !rule) return fail(std::move(rule.error()));
  }
  // The alarms are checked before anything changes.
  if (fields.alarms)
    for (const auto& alarm : *fields.alarms)
      if (auto valarm = write_alarm(alarm, fields.summary); !valarm) return fail(std::move(valarm.error()));
  set_or_remove_text(event, "SUMMARY", fields.summary);
  set_property(event, date_property("DTSTART", as_date_value(fields.start)));
  remove_property(event, "DURATION");
  set_property(event, date_property("DTEND", as_date_value(fields.end)));
  if (fields.recurrence_id) {
    // An overridden instance repeats with its series.
  } else if (fields.rrule) {
    const Property* rrule = find_property(event.properties, "RRULE");
    if (!rrule || rrule->value != *fields.rrule) set_property(event, Property::create("RRULE", *fields.rrule));
  } else {
    remove_property(event, "RRULE");
  }
  set_or_remove_text(event, "LOCATION", fields.location);
  set_or_remove_text(event, "DESCRIPTION", fields.description);
  if (fields.alarms)
    if (auto merged = merge_alarms(*fields.alarms, event, fields.summary, listed_at); !merged)
      return fail(std::move(merged.error()));
  set_property(event, Property::create("DTSTAMP", utc_stamp(now)));
  set_property(event, Property::create("LAST-MODIFIED", utc_stamp(now)));
  return {};
}

Result<std::string, LineError> new_calendar_object(const EventFields& fields, std::string_view uid,
                                                   const DateTime& now) {
  Component calendar = Component::create("VCALENDAR");
  calendar.properties.push_back(Property::create("VERSION", "2.0"));
  calendar.properties.push_back(Property::create("PRODID", "-//Nimbrel//Nimbrel//EN"));
  Component event = Component::create("VEVENT");
  event.properties.push_back(Property::create("UID", escape_text(uid)));
  event.properties.push_back(Property::create("CREATED", utc_stamp(now)));
  if (auto applied = apply_event_fields(fields, event, now); !applied) return fail(std::move(applied.error()));
  write_in_zone(fields, calendar, event);
  calendar.components.push_back(std::move(event));
  return write_calendar(calendar);
}

Result<std::string, LineError> edit_calendar_object(const EventFields& fields, std::string_view text,
                                                    const DateTime& now, std::optional<Zone> calendar_zone) {
  auto object = parse_calendar_object(text);
  if (!object) return fail(std::move(object.error()));
  const DefinedZones defined_zones(object->calendar.components);
  auto& components = object->calendar.components;
  Component* master = nullptr;
  if (fields.recurrence_id) {
    for (const auto& [item, instant] : overridden_instances(components, calendar_zone))
      if (instant == *fields.recurrence_id) {
        master = &components[static_cast<std::size_t>(item - components.data())];
        break;
      }
    if (!master)
      return fail(LineError::invalid("no overridden instance at " + format_basic_date_time(*fields.recurrence_id) + "Z"));
  } else {
    master = master_component_mut(components);
  }
  if (!master) return fail(LineError::invalid("no master component"));
  const Property* start = find_property(master->properties, "DTSTART");
  const Property* end = find_property(master->properties, "DTEND");
  const std::optional<Property> old_start = start ? std::optional(*start) : std::nullopt;
  const std::optional<Property> old_end = end ? std::optional(*end) : std::nullopt;
  // An event that starts to repeat here is written as a new repeating one is; one that
  // repeated in UTC already stays so, its exceptions being named by those instants.
  const bool framed = old_start && frame_of(&*old_start, calendar_zone);
  const bool starts_to_repeat = !framed && !recurs(object->calendar.components, *master);
  if (auto applied = apply_event_fields(fields, *master, now, item_instants(*master, calendar_zone)); !applied)
    return fail(std::move(applied.error()));
  keep_time_frames(fields, object->calendar.components, *master, old_start ? &*old_start : nullptr,
                   old_end ? &*old_end : nullptr, calendar_zone);
  if (const Property* sequence = find_property(master->properties, "SEQUENCE"))
    set_property(*master, Property::create("SEQUENCE", std::to_string(next_sequence(sequence->value))));
  // Last: the zone's definition may go in before the master.
  if (starts_to_repeat) write_in_zone(fields, object->calendar, *master);
  return write_calendar(object->calendar);
}

}  // namespace nimbrel::ical
