#pragma once
#include <cstdlib>

#include "libs/ical/civil_time.h"

namespace nimbrel::ical::fixtures {

// Floating times and dates without a calendar zone are read on this device's clock: the tests
// read them as a device in UTC does, whatever zone the machine running them is in.
inline const bool device_in_utc = (::setenv("TZ", "UTC", 1), true);

inline DateTime at(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  return {days_from_ymd(y, m, d), hh * 3600 + mm * 60 + ss, 0};
}

}  // namespace nimbrel::ical::fixtures
