#pragma once
// A server's answer to GET /api/v1/version: its own version, its channel and the
// application release lines it serves. The release list shares its records with the update
// state (app/update_state.h).
#include <string>

#include "app/settings/update_state.h"
#include "platform/json/record.h"

namespace nimbrel::app::updates {

// Release lines as MAJOR.MINOR texts, read when the choice is made.
struct Range {
  std::string min;
  std::string max;
};
constexpr auto json_record(json::tag_t<Range>) {
  return json::record("Range", json::required("min", &Range::min), json::required("max", &Range::max));
}

struct VersionInfo {
  std::string version;
  Channel channel = Channel::stable;  // must read; not used
  Range app_support;
};
constexpr auto json_record(json::tag_t<VersionInfo>) {
  return json::record("VersionInfo", json::required("version", &VersionInfo::version),
                      json::required("channel", &VersionInfo::channel),
                      json::required("appSupport", &VersionInfo::app_support));
}

}  // namespace nimbrel::app::updates
