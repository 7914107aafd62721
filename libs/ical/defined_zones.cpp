/*
 * Builds zones from VTIMEZONE components and makes them findable by TZID while a scope object
 * lives. The onsets of the observances are gathered as wall-clock times, turned into UTC
 * transitions and sorted into one list per zone. The DefinedZones constructor stores the zones and
 * points a thread-local variable at them, which defined_zone reads. Scopes nest, and must end in
 * the reverse order of their creation, on the thread that created them.
 */
#include "libs/ical/defined_zones.h"

#include <algorithm>
#include <memory>

#include "libs/ical/date_value.h"
#include "libs/ical/rrule.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::ical {
namespace {

constexpr std::size_t max_observances = 64;
constexpr int last_onset_year = 2200;

thread_local const std::vector<Zone>* current_scope = nullptr;

// "+HHMM" or "-HHMM", optionally with seconds, as seconds east of UTC.
std::optional<std::int32_t> parse_utc_offset(std::string_view text) {
  text = unicode::trim(text);
  if ((text.size() != 5 && text.size() != 7) || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  std::int32_t parts[3] = {0, 0, 0};
  // Lengths 5 and 7 leave two or three whole pairs after the sign, so i + 1 stays in range. -0530
  // gives 5 * 3600 + 30 * 60 = 19800, returned as -19800.
  for (std::size_t i = 1, part = 0; i < text.size(); i += 2, ++part) {
    if (text[i] < '0' || text[i] > '9' || text[i + 1] < '0' || text[i + 1] > '9') return std::nullopt;
    parts[part] = (text[i] - '0') * 10 + (text[i + 1] - '0');
  }
  if (parts[1] > 59 || parts[2] > 59) return std::nullopt;
  const std::int32_t seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
  return text[0] == '-' ? -seconds : seconds;
}

std::optional<DateTime> minus_seconds(const DateTime& wall, std::int32_t offset) { return add_seconds(wall, -offset); }

}  // namespace

std::optional<Zone> zone_from_vtimezone(const Component& vtimezone) {
  auto name = property_text(vtimezone.properties, "TZID");
  if (!name || unicode::trim(*name).empty()) return std::nullopt;
  auto zone = std::make_shared<DefinedZone>();
  zone->name = std::move(*name);
  std::optional<std::pair<DateTime, std::int32_t>> earliest;  // first onset and its offset before
  const DateTime horizon = DateTime::midnight(days_from_ymd(last_onset_year, 1, 1));
  std::size_t observances = 0;
  for (const Component& observance : vtimezone.components) {
    if (observance.name != "STANDARD" && observance.name != "DAYLIGHT") continue;
    // Unreadable observances count towards the limit too.
    if (++observances > max_observances) break;
    const Property* start = find_property(observance.properties, "DTSTART");
    const Property* from = find_property(observance.properties, "TZOFFSETFROM");
    const Property* to = find_property(observance.properties, "TZOFFSETTO");
    if (!start || !from || !to) continue;
    const auto onset = parse_date_value(unicode::trim(start->value), std::nullopt, std::nullopt);
    const auto offset_from = parse_utc_offset(from->value);
    const auto offset_to = parse_utc_offset(to->value);
    if (!onset || !offset_from || !offset_to) continue;
    std::vector<DateTime> walls{onset->time};
    if (const Property* rrule = find_property(observance.properties, "RRULE")) {
      if (const auto rule = parse_rrule(rrule->value)) {
        // Onsets are wall-clock times, so a UTC UNTIL is moved to the clock in force before the
        // change: 01:00 UTC with TZOFFSETFROM +0100 becomes 02:00.
        std::optional<DateTime> until;
        if (rule->until)
          until = rule->until->kind == DateValue::Kind::utc ? add_seconds(rule->until->time, *offset_from)
                                                            : std::optional(rule->until->time);
        walls = expand_rrule(*rule, onset->time, until, horizon);
      }
    }
    for (const Property& p : observance.properties) {
      if (p.name != "RDATE") continue;
      for (const auto& piece : split_text_list(p.value, ','))
        if (const auto value = parse_date_value(unicode::trim(piece), std::nullopt, parameter_value(p, "VALUE")))
          walls.push_back(value->time);
    }
    // An onset is told on the clock it ends: 02:00 with TZOFFSETFROM +0100 happens at 01:00 UTC,
    // and TZOFFSETTO holds from there.
    for (const DateTime& wall : walls) {
      const auto utc = minus_seconds(wall, *offset_from);
      if (!utc) continue;
      zone->transitions.push_back({*utc, *offset_to});
      if (!earliest || *utc < earliest->first) earliest = std::pair(*utc, *offset_from);
    }
  }
  if (!earliest) return std::nullopt;
  // Transitions were appended one observance after the other, so STANDARD and DAYLIGHT onsets
  // still have to be interleaved by time; equal instants keep their order.
  std::stable_sort(zone->transitions.begin(), zone->transitions.end(),
                   [](const auto& a, const auto& b) { return a.utc < b.utc; });
  // Times before the first transition have no entry, so they take the offset that the earliest
  // onset replaced.
  zone->initial_offset = earliest->second;
  return Zone::defined(std::move(zone));
}

DefinedZones::DefinedZones(std::span<const Component> components) : previous_(current_scope) {
  for (const Component& component : components)
    if (component.name == "VTIMEZONE")
      if (auto zone = zone_from_vtimezone(component)) zones_.push_back(std::move(*zone));
  // Set last, so the outer scope stays current while the zones are built.
  current_scope = &zones_;
}

DefinedZones::~DefinedZones() { current_scope = previous_; }

std::optional<Zone> defined_zone(std::string_view tzid) {
  if (!current_scope) return std::nullopt;
  // Outer scopes are not searched. The name must match exactly, and the first of two equal ones
  // wins.
  for (const Zone& zone : *current_scope)
    if (zone.name() == tzid) return zone;
  return std::nullopt;
}

}  // namespace nimbrel::ical
