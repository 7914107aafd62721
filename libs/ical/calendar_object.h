#pragma once
// One .ics file's calendar object: a VCALENDAR whose VEVENT, VTODO and VJOURNAL items share
// one UID, the master item and its overridden instances, expanded into the occurrences of
// a time window.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "libs/ical/content_lines.h"
#include "libs/ical/event_time.h"
#include "libs/ical/time_zone.h"

namespace nimbrel::ical {

struct CalendarObject {
  Component calendar;  // the VCALENDAR, checked by parse_calendar_object
};

// A reminder: minutes before the start (negative: after it).
struct Alarm {
  std::string action;
  std::int64_t trigger_minutes = 0;

  friend bool operator==(const Alarm&, const Alarm&) = default;
};

struct Occurrence {
  std::string uid;
  std::string component;
  std::string summary;
  std::vector<Alarm> alarms;
  std::optional<std::string> rrule;  // the master's raw RRULE value
  std::optional<std::string> location;
  std::optional<std::string> description;
  DateTime start;  // UTC
  DateTime end;    // UTC
  EventTime display_start;
  EventTime display_end;
  std::optional<DateTime> recurrence_id;
  bool all_day = false;
};

// The text of one .ics file; the parser's error, or "expected one VCALENDAR",
// "no VEVENT, VTODO or VJOURNAL", "missing UID", "components with different UIDs" (invalid).
Result<CalendarObject, LineError> parse_calendar_object(std::string_view text);

bool is_calendar_item(const Component& component);

// The unescaped UID of the first item, or empty text.
std::string component_uid(std::span<const Component> components);
// The first item without RECURRENCE-ID; else the first item; none without items.
const Component* master_component(std::span<const Component> components);
// The first item without RECURRENCE-ID, or none.
Component* master_component_mut(std::span<Component> components);

// `calendar_zone` below: the zone floating times and dates are read in; none reads them in this
// device's zone (device_zone), else in UTC.

// The occurrences that overlap [from, to), ordered by start and UID. Whatever does not
// read contributes nothing. A timed instance lasts its event's exact duration (a DURATION's
// days are nominal), so one that meets a change of offset neither shrinks nor grows.
std::vector<Occurrence> expand_occurrences(std::span<const Component> components, const DateTime& from,
                                           const DateTime& to, std::optional<Zone> calendar_zone);

// Items with a readable first RECURRENCE-ID, with that value as an instant.
std::vector<std::pair<const Component*, DateTime>> overridden_instances(std::span<const Component> components,
                                                                      std::optional<Zone> calendar_zone);

std::optional<Occurrence> build_occurrence(const Component& item, const DateTime& start, const DateTime& end,
                                           bool all_day, const std::optional<std::string>& rrule,
                                           std::optional<DateTime> recurrence_id, std::optional<Zone> calendar_zone);

std::vector<Alarm> occurrence_alarms(const Component& item, const DateTime& start, const DateTime& end);
// One VALARM as occurrence_alarms lists it for an occurrence of that start and end; none when
// its trigger does not read.
std::optional<Alarm> listed_alarm(const Component& valarm, const DateTime& start, const DateTime& end);

struct ItemInstants {
  DateTime start, end;
};
// The start and end of an item (its own, not an instance's) as instants; none without a
// readable start.
std::optional<ItemInstants> item_instants(const Component& item, std::optional<Zone> calendar_zone);

}  // namespace nimbrel::ical
