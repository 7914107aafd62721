#include "libs/ical/time_zone.h"

#include <date/tz.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <array>
#include <utility>

#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::ical {
namespace {

using std::chrono::seconds;

constexpr std::array<std::pair<std::string_view, std::string_view>, 24> windows_names{{
    {"Z", "UTC"},
    {"UTC", "UTC"},
    {"GMT", "UTC"},
    {"GMT Standard Time", "Europe/London"},
    {"FLE Standard Time", "Europe/Kiev"},
    {"Tokyo Standard Time", "Asia/Tokyo"},
    {"China Standard Time", "Asia/Shanghai"},
    {"India Standard Time", "Asia/Kolkata"},
    {"Pacific Standard Time", "America/Los_Angeles"},
    {"Central Standard Time", "America/Chicago"},
    {"Eastern Standard Time", "America/New_York"},
    {"Alaskan Standard Time", "America/Anchorage"},
    {"Romance Standard Time", "Europe/Paris"},
    {"Mountain Standard Time", "America/Denver"},
    {"Hawaiian Standard Time", "Pacific/Honolulu"},
    {"Atlantic Standard Time", "America/Halifax"},
    {"W. Europe Standard Time", "Europe/Berlin"},
    {"E. Europe Standard Time", "Europe/Chisinau"},
    {"US Mountain Standard Time", "America/Phoenix"},
    {"AUS Eastern Standard Time", "Australia/Sydney"},
    {"New Zealand Standard Time", "Pacific/Auckland"},
    {"Coordinated Universal Time", "UTC"},
    {"Central Europe Standard Time", "Europe/Budapest"},
    {"Central European Standard Time", "Europe/Warsaw"},
}};

date::local_seconds to_local_seconds(const DateTime& t) {
  return date::local_seconds{seconds{t.days * seconds_per_day + t.seconds}};
}

DateTime from_seconds(std::int64_t total, std::int32_t nanos) {
  std::int64_t days = total / seconds_per_day;
  std::int64_t rest = total % seconds_per_day;
  if (rest < 0) {
    rest += seconds_per_day;
    --days;
  }
  return {days, static_cast<std::int32_t>(rest), nanos};
}

}  // namespace

std::string_view Zone::name() const { return defined_ ? std::string_view(defined_->name) : zone_->name(); }

// The database reads a zone's file at its first use and throws when it cannot; such a
// zone then reads as UTC rather than letting the exception leave the library.
std::int32_t Zone::offset_at(const DateTime& utc) const {
  if (defined_) {
    const auto& list = defined_->transitions;
    const auto after = std::upper_bound(list.begin(), list.end(), utc,
                                        [](const DateTime& t, const DefinedZone::Transition& x) { return t < x.utc; });
    return after == list.begin() ? defined_->initial_offset : std::prev(after)->offset;
  }
  const date::sys_seconds at{seconds{utc.days * seconds_per_day + utc.seconds}};
  try {
    return static_cast<std::int32_t>(zone_->get_info(at).offset.count());
  } catch (const std::exception&) {
    return 0;
  }
}

std::optional<Zone> find_zone(std::string_view name) {
  // The database lists its zones sorted by name; the OS database would otherwise open the
  // file the name points to, whatever the name holds.
  try {
    const auto& zones = date::get_tzdb().zones;
    const auto it = std::lower_bound(zones.begin(), zones.end(), name,
                                     [](const date::time_zone& z, std::string_view n) { return z.name() < n; });
    if (it == zones.end() || it->name() != name) return std::nullopt;
    return Zone(&*it);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Zone> windows_zone_to_iana(std::string_view text) {
  text = unicode::trim(text);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  if (auto zone = find_zone(text)) return zone;
  if (text.find('/') != std::string_view::npos) {
    for (std::size_t slash = text.find('/'); slash != std::string_view::npos; slash = text.find('/', slash + 1))
      if (auto zone = find_zone(text.substr(slash + 1))) return zone;
  }
  for (const auto& [windows, iana] : windows_names)
    if (windows == text) return find_zone(iana);
  return std::nullopt;
}

namespace {

// The same rule for a defined zone: of the offsets in force a day before and a day after, the
// earlier one that holds at the instant it gives; none in a gap.
std::optional<DateTime> defined_local_to_utc(const Zone& zone, const DateTime& local) {
  const std::int64_t wall = local.days * seconds_per_day + local.seconds;
  const std::int32_t candidates[] = {zone.offset_at(from_seconds(wall - seconds_per_day, 0)),
                                     zone.offset_at(from_seconds(wall + seconds_per_day, 0))};
  for (std::int32_t offset : candidates) {
    const DateTime utc = from_seconds(wall - offset, local.nanos);
    if (zone.offset_at(utc) == offset) return utc;
  }
  return std::nullopt;
}

}  // namespace

DateTime local_to_utc(const Zone& zone, const DateTime& local) {
  if (zone.defined_) {
    if (auto utc = defined_local_to_utc(zone, local)) return *utc;
    const DateTime later = from_seconds(local.days * seconds_per_day + local.seconds + 3600, local.nanos);
    if (auto utc = defined_local_to_utc(zone, later)) return *utc;
    return from_seconds(local.days * seconds_per_day + local.seconds - zone.offset_at(local), local.nanos);
  }
  const date::time_zone* tz = zone.zone_;
  auto resolve = [&](const DateTime& t) -> std::optional<DateTime> {
    date::local_info info;
    try {
      info = tz->get_info(to_local_seconds(t));
    } catch (const std::exception&) {
      return t;
    }
    if (info.result == date::local_info::nonexistent) return std::nullopt;
    const std::int64_t total = t.days * seconds_per_day + t.seconds - info.first.offset.count();
    return from_seconds(total, t.nanos);
  };
  if (auto utc = resolve(local)) return *utc;
  const DateTime later = from_seconds(local.days * seconds_per_day + local.seconds + 3600, local.nanos);
  if (auto utc = resolve(later)) return *utc;
  return local;
}

std::optional<ZoneHistory> zone_history(const Zone& zone, const DateTime& from, const DateTime& to) {
  if (zone.defined_) return std::nullopt;
  const auto instant = [](const DateTime& t) { return date::sys_seconds{seconds{t.days * seconds_per_day + t.seconds}}; };
  try {
    date::sys_info info = zone.zone_->get_info(instant(from));
    ZoneHistory out;
    out.in_force = {from, 0, static_cast<std::int32_t>(info.offset.count()), info.save.count() != 0, info.abbrev};
    const auto end = instant(to);
    // A change that keeps the offset and the kind (only a renamed abbreviation) is none.
    while (info.end < end) {
      const date::sys_info next = zone.zone_->get_info(info.end);
      if (next.offset != info.offset || (next.save.count() != 0) != (info.save.count() != 0)) {
        out.changes.push_back({from_seconds(next.begin.time_since_epoch().count(), 0),
                               static_cast<std::int32_t>(info.offset.count()),
                               static_cast<std::int32_t>(next.offset.count()), next.save.count() != 0, next.abbrev});
      }
      info = next;
    }
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

DateTime utc_to_local(const Zone& zone, const DateTime& utc) {
  return from_seconds(utc.days * seconds_per_day + utc.seconds + zone.offset_at(utc), utc.nanos);
}

// Looked up in the database's own lists: the OS database would otherwise open whatever file
// the name points to.
bool is_known_zone(std::string_view name) {
  try {
    const auto& db = date::get_tzdb();
    const auto z = std::lower_bound(db.zones.begin(), db.zones.end(), name,
                                    [](const date::time_zone& zone, std::string_view n) { return zone.name() < n; });
    if (z != db.zones.end() && z->name() == name) return true;
  } catch (const std::exception&) {
  }
  return false;
}

std::optional<std::string> local_time_zone_name() {
  if (const char* tz = std::getenv("TZ"); tz && unicode::is_valid_utf8(tz)) {
    std::string_view name = tz;
    while (name.starts_with(':')) name.remove_prefix(1);
    name = unicode::trim(name);
    if (is_known_zone(name)) return std::string(name);
  }
  char buffer[4096];
  const ssize_t n = ::readlink("/etc/localtime", buffer, sizeof buffer);
  if (n > 0) {
    const std::string target = unicode::decode_utf8_lossy(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (const std::size_t at = target.find("zoneinfo/"); at != std::string::npos) {
      const std::string_view name = unicode::trim(std::string_view(target).substr(at + 9));
      if (is_known_zone(name)) return std::string(name);
    }
  }
  std::ifstream file("/etc/timezone");
  if (file) {
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    const std::string_view name = unicode::trim(text);
    if (is_known_zone(name)) return std::string(name);
  }
  return std::nullopt;
}

std::optional<Zone> device_zone() {
  const auto name = local_time_zone_name();
  return name ? find_zone(*name) : std::nullopt;
}

}  // namespace nimbrel::ical
