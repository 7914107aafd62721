#pragma once
// The event record the front end and the assistant exchange with the back end: written from
// one occurrence, read into the fields of an event to write.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "libs/ical/calendar_object.h"
#include "libs/ical/event_writer.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"

namespace nimbrel::app::calendar {

nlohmann::json event_to_json(const codec::Ulid& vault, std::string_view calendar, std::string_view path,
                             const ical::Occurrence& occurrence);

// allDay, start, end, summary, rrule, location, description, alarms; the first failure is
// the answer (bad_request).
Result<ical::EventFields, ShellError> event_from_json(const nlohmann::json& event);
Result<ical::Alarm, ShellError> alarm_from_json(const nlohmann::json& alarm);

// Stable, by the "start" text byte for byte; a row without a text "start" counts as "".
void sort_event_records(std::vector<nlohmann::json>& rows);

// "#" and six hexadecimal digits of either case.
bool is_hex_color(std::string_view text);

// bad_request "calendar object: {}" with the error's text.
ShellError from_calendar_error(const ical::LineError& error);

}  // namespace nimbrel::app::calendar
