#pragma once
// Zones of the system's IANA time-zone database. A zone is found only by looking its name
// up among the database's zone names, never by building a file path from outside text.
#include <optional>
#include <string_view>

#include "libs/ical/civil_time.h"

namespace date {
class time_zone;
}

namespace nimbrel::ical {

class Zone {
 public:
  std::string_view name() const;

  // The zone's offset from UTC, in seconds, at an instant.
  std::int32_t offset_at(const DateTime& utc) const;

  friend bool operator==(const Zone& a, const Zone& b) { return a.zone_ == b.zone_; }

 private:
  friend std::optional<Zone> find_zone(std::string_view name);
  friend DateTime local_to_utc(const Zone& zone, const DateTime& local);
  explicit Zone(const date::time_zone* zone) : zone_(zone) {}
  const date::time_zone* zone_;
};

// The zone of exactly that name (case-sensitive, links included), or none.
std::optional<Zone> find_zone(std::string_view name);

// A TZID or settings text to a zone: exact names, the tail of path-like names
// (/mozilla.org/20050126_1/Europe/Berlin) and the common Windows zone names.
std::optional<Zone> windows_zone_to_iana(std::string_view text);

// A local date-time in the zone to UTC. A time that occurs twice takes the offset in force
// before the change (the earlier instant); a skipped time is read one hour later.
DateTime local_to_utc(const Zone& zone, const DateTime& local);

// The local date-time of an instant in the zone.
DateTime utc_to_local(const Zone& zone, const DateTime& utc);

}  // namespace nimbrel::ical
