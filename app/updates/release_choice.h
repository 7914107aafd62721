#pragma once
// Which release to offer: the newest release that is newer than the running version, on a
// channel the user follows, built for this platform, and accepted by every server that
// answered. The newest release of all, when some server refuses it, is reported as held back
// with the names of those servers.
#include <string>
#include <vector>

#include "app/settings/update_state.h"
#include "app/updates/release_records.h"
#include "app/updates/release_version.h"

namespace nimbrel::app::updates {

// One server's two update answers.
struct ServerUpdates {
  std::string name;
  std::string url;
  Range app_support;
  std::vector<AppRelease> releases;  // empty when the list did not read
  ReleaseVersion version;            // the server's own
};

struct UpdateChoice {
  std::vector<std::string> held_back_by;  // server names, in server order
  std::optional<Offer> compatible;
  std::optional<Offer> held_back;  // the newest release, when some server refuses it
};

// Whether `server` accepts `release`: its own line is at or above the release's needed
// server line, and the release's line lies within the server's range. A bound that does
// not read refuses.
bool server_accepts(const ServerUpdates& server, const AppRelease& release, const ReleaseVersion& version);

// Pure: reads only its arguments. A version listed by several servers comes from the first.
UpdateChoice choose_release(const ReleaseVersion& running, bool testing_allowed, std::string_view target,
                            const std::vector<ServerUpdates>& answers);

}  // namespace nimbrel::app::updates
