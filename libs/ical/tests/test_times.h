#pragma once
#include "libs/ical/civil_time.h"

namespace nimbrel::ical::fixtures {

inline DateTime at(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  return {days_from_ymd(y, m, d), hh * 3600 + mm * 60 + ss, 0};
}

}  // namespace nimbrel::ical::fixtures
