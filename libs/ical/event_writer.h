#pragma once
// Writing events: a new calendar object, or the fields of an event written into the
// master item of an existing one, every other line carried over as it was read.
// New event times are written as UTC date-times or dates, but those of a repeating event on
// the wall clock of its zone, with the zone's VTIMEZONE, so that its instances keep their
// local time across daylight-saving changes. An edit keeps the frame of a start that had a
// TZID, or that was floating in a recurring item, and writes changed times in it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ical/calendar_object.h"
#include "libs/ical/event_time.h"

namespace nimbrel::ical {

struct EventFields {
  std::string summary;
  EventTime start;
  EventTime end;
  std::optional<std::string> rrule;  // the RRULE value, written as given once it parses
  std::optional<std::string> location;
  std::optional<std::string> description;
  std::optional<std::vector<Alarm>> alarms;  // absent: the file's alarms stay
  // The zone a repeating event that was written in UTC so far is written in (none: UTC).
  std::optional<Zone> zone;
  // The overridden instance (its RECURRENCE-ID as an instant) the fields are written into,
  // its series left as it was; none: the master. Its repeat rule is the series' and is not
  // written.
  std::optional<DateTime> recurrence_id;
};

Result<std::string, LineError> new_calendar_object(const EventFields& fields, std::string_view uid,
                                                   const DateTime& now);
// `calendar_zone` is the zone the calendar reads floating times in (none: this device's). An
// alarm given as the item's listing showed it (same action and minutes) keeps its VALARM as
// it was; one whose minutes changed keeps its other lines with a new TRIGGER; others are new.
// "no overridden instance at {time}" (invalid) when `recurrence_id` names none.
Result<std::string, LineError> edit_calendar_object(const EventFields& fields, std::string_view text,
                                                    const DateTime& now,
                                                    std::optional<Zone> calendar_zone = std::nullopt);
// Changes the event in place; on a refusal it is left as it was. `listed_at`: the start and end
// the event's alarms were listed for (none: every alarm given is new).
Result<void, LineError> apply_event_fields(const EventFields& fields, Component& event, const DateTime& now,
                                           std::optional<ItemInstants> listed_at = std::nullopt);
// "alarm action {}: DISPLAY, AUDIO or EMAIL" (value) for another action.
Result<Component, LineError> write_alarm(const Alarm& alarm, std::string_view summary);

}  // namespace nimbrel::ical
