#pragma once
// Zones that a calendar object defines in its VTIMEZONE components. Mail programs write
// TZIDs such as "Customized Time Zone" that name no IANA zone; the object's own definition
// then tells the offsets. While a DefinedZones scope is alive on a thread, the date readers
// of that thread resolve such TZIDs through it (IANA names still come first).
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "libs/ical/content_lines.h"
#include "libs/ical/time_zone.h"

namespace nimbrel::ical {

// The zone a VTIMEZONE describes: its observances' onsets up to the year 2200, at most
// 64 observances. None without a TZID or a readable observance.
std::optional<Zone> zone_from_vtimezone(const Component& vtimezone);

class DefinedZones {
 public:
  // The VTIMEZONE components among `components` (a VCALENDAR's children).
  explicit DefinedZones(std::span<const Component> components);
  ~DefinedZones();
  DefinedZones(const DefinedZones&) = delete;
  DefinedZones& operator=(const DefinedZones&) = delete;

 private:
  std::vector<Zone> zones_;
  const std::vector<Zone>* previous_;
};

// The zone of that TZID among the innermost scope's zones of this thread.
std::optional<Zone> defined_zone(std::string_view tzid);

}  // namespace nimbrel::ical
