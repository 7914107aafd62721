#pragma once
// Zones of the system's IANA time-zone database. A zone is found only by looking its name
// up among the database's zone names, never by building a file path from outside text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ical/civil_time.h"

namespace date {
class time_zone;
}

namespace nimbrel::ical {

// A zone that a calendar object defines itself (its VTIMEZONE): the offsets in force from
// each transition on, and the one before the first.
struct DefinedZone {
  struct Transition {
    DateTime utc;
    std::int32_t offset = 0;  // seconds east of UTC from this instant on
  };
  std::string name;
  std::int32_t initial_offset = 0;
  std::vector<Transition> transitions;  // ascending by instant
};

// A change of a zone's offset, from the system's zone data.
struct ZoneChange {
  DateTime utc;  // the instant it takes effect
  std::int32_t offset_before = 0;
  std::int32_t offset_after = 0;
  bool daylight = false;  // the offset after is daylight-saving time
  std::string abbreviation;  // after the change ("CEST")
};

// What a database zone did within a span of time (zone_history).
struct ZoneHistory {
  ZoneChange in_force;  // utc, offset_before unused
  std::vector<ZoneChange> changes;
};

class Zone {
 public:
  std::string_view name() const;

  // The zone's offset from UTC, in seconds, at an instant.
  std::int32_t offset_at(const DateTime& utc) const;

  static Zone defined(std::shared_ptr<const DefinedZone> zone) { return Zone(nullptr, std::move(zone)); }

  friend bool operator==(const Zone& a, const Zone& b) { return a.zone_ == b.zone_ && a.defined_ == b.defined_; }

 private:
  friend std::optional<Zone> find_zone(std::string_view name);
  friend DateTime local_to_utc(const Zone& zone, const DateTime& local);
  friend std::optional<ZoneHistory> zone_history(const Zone& zone, const DateTime& from, const DateTime& to);
  explicit Zone(const date::time_zone* zone, std::shared_ptr<const DefinedZone> defined = nullptr)
      : zone_(zone), defined_(std::move(defined)) {}
  const date::time_zone* zone_;
  std::shared_ptr<const DefinedZone> defined_;
};

// The zone of exactly that name (case-sensitive, links included), or none.
std::optional<Zone> find_zone(std::string_view name);

// Whether the database knows the name exactly as one of its zones (links left out); no file
// is opened for a name it lacks.
bool is_known_zone(std::string_view name);

// This device's zone: TZ (leading ":" dropped), the /etc/localtime link target, /etc/timezone;
// the first that names a known zone.
std::optional<std::string> local_time_zone_name();
// The zone local_time_zone_name names, or none.
std::optional<Zone> device_zone();

// A TZID or settings text to a zone: exact names, the tail of path-like names
// (/mozilla.org/20050126_1/Europe/Berlin) and the common Windows zone names.
std::optional<Zone> windows_zone_to_iana(std::string_view text);

// The offset changes of a database zone within [from, to), in order, and what was in force
// at `from`; none for a zone a calendar object defines.
std::optional<ZoneHistory> zone_history(const Zone& zone, const DateTime& from, const DateTime& to);

// A local date-time in the zone to UTC. A time that occurs twice takes the offset in force
// before the change (the earlier instant); a skipped time is read one hour later.
DateTime local_to_utc(const Zone& zone, const DateTime& local);

// The local date-time of an instant in the zone.
DateTime utc_to_local(const Zone& zone, const DateTime& utc);

}  // namespace nimbrel::ical
