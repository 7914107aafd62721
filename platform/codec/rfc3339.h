#pragma once
// RFC 3339 date-time text for instants held in UTC with nanosecond precision.
//
// `UtcTime` is std::chrono::sys_time<std::chrono::nanoseconds> (the clock of
// std::chrono::system_clock::now() on this platform): 64-bit nanoseconds since the Unix
// epoch, which covers the years 1677 to 2262. A text outside that span reads as
// "input is out of range".
#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace nimbrel::codec {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

enum class FractionDigits {
  shortest,      // none when zero, else 3, 6 or 9 digits: the fewest that hold it exactly
  none,          // whole seconds; the fraction is dropped
  milliseconds,  // always 3 digits, the rest dropped
  microseconds,  // always 6 digits, the rest dropped
  nanoseconds,   // always 9 digits
};

enum class UtcSuffix {
  z,          // "Z"
  plus_zero,  // "+00:00"
};

// YYYY-MM-DDTHH:MM:SS[.fraction] followed by the suffix.
std::string format_rfc3339(UtcTime time, FractionDigits fraction = FractionDigits::shortest,
                           UtcSuffix suffix = UtcSuffix::z);

enum class Rfc3339Error {
  invalid,       // "input contains invalid characters"
  too_short,     // "premature end of input"
  out_of_range,  // "input is out of range": a field beyond its range, a day the month lacks,
                 // an offset of 24 hours or more, or an instant outside `UtcTime`
  too_long,      // "trailing input"
};

std::string_view message(Rfc3339Error error);

enum class Rfc3339Zones {
  offsets,               // "Z", "z" or +HH:MM / -HH:MM
  offsets_or_utc_name,   // also the letters "UTC" in any case
};

// Reads YYYY-MM-DD, then "T", "t" or a space, then HH:MM:SS with an optional fraction of
// any length (digits past the ninth are dropped), then the zone, which is required. The
// result is converted to UTC. Second 60 (a leap second) reads as the second that follows
// second 59, since `UtcTime` has no place for it.
Result<UtcTime, Rfc3339Error> parse_rfc3339(std::string_view text,
                                           Rfc3339Zones zones = Rfc3339Zones::offsets);

}  // namespace nimbrel::codec
