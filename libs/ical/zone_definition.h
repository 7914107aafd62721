#pragma once
// The VTIMEZONE of a database zone, from the system's zone data, for an object whose times
// are written on that zone's wall clock.
#include <optional>

#include "libs/ical/civil_time.h"
#include "libs/ical/content_lines.h"
#include "libs/ical/time_zone.h"

namespace nimbrel::ical {

// The zone's observances from the change in force at `from` (UTC) on: yearly rules when its
// changes of the ten years after follow one (as daylight-saving time does), else each change
// of those years; none for a zone a calendar object defines.
std::optional<Component> zone_definition(const Zone& zone, const DateTime& from);

}  // namespace nimbrel::ical
