/*
 * Picks the update to offer from the answers of several servers. The listed releases are filtered
 * and merged into one candidate per version, sorted newest first, then tried against every server
 * until one is accepted by all. Nothing is kept between calls.
 */
#include "app/updates/release_choice.h"

#include <algorithm>

namespace nimbrel::app::updates {
namespace {

// Points into the answers given to choose_release, so it must not outlive them; offer_of builds
// the Offer that leaves the function.
struct ReleaseCandidate {
  ReleaseVersion version;
  const AppRelease* release;
  const std::string* source;
};

bool has_target(const AppRelease& release, std::string_view target) {
  return std::ranges::any_of(release.targets, [&](const AppTarget& t) { return t.target == target; });
}

Offer offer_of(const ReleaseCandidate& candidate) { return Offer{*candidate.release, *candidate.source}; }

}  // namespace

bool server_accepts(const ServerUpdates& server, const AppRelease& release, const ReleaseVersion& version) {
  const auto needs = parse_release_line(release.app_supports_servers.min);
  const auto lowest = parse_release_line(server.app_support.min);
  const auto highest = parse_release_line(server.app_support.max);
  if (!needs || !lowest || !highest) return false;
  // Only major and minor count. A server at 2.4 serving 1.0 to 1.6 accepts release 1.5.3 that
  // needs 2.3; it refuses 1.7.0, which lies above its range.
  const ReleaseLine own{server.version.major, server.version.minor};
  const ReleaseLine line{version.major, version.minor};
  return own >= *needs && *lowest <= line && line <= *highest;
}

UpdateChoice choose_release(const ReleaseVersion& running, bool testing_allowed, std::string_view target,
                            const std::vector<ServerUpdates>& answers) {
  std::vector<ReleaseCandidate> candidates;
  for (const ServerUpdates& answer : answers) {
    for (const AppRelease& release : answer.releases) {
      auto version = parse_version(release.version);
      if (!version || compare_versions(*version, running) != std::strong_ordering::greater) continue;
      if (release.channel == Channel::testing && !testing_allowed) continue;
      if (!has_target(release, target)) continue;
      // Checked after the filters, so a listing without this target does not hide another server's
      // listing of the same version that has it.
      const bool known = std::ranges::any_of(
          candidates, [&](const ReleaseCandidate& c) { return same_version(c.version, *version); });
      if (known) continue;
      candidates.push_back({std::move(*version), &release, &answer.url});
    }
  }
  std::ranges::stable_sort(candidates, [](const ReleaseCandidate& a, const ReleaseCandidate& b) {
    return compare_versions(a.version, b.version) == std::strong_ordering::greater;
  });

  UpdateChoice choice;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::vector<std::string> holding;
    for (const ServerUpdates& answer : answers) {
      if (!server_accepts(answer, *candidates[i].release, candidates[i].version)) holding.push_back(answer.name);
    }
    if (holding.empty()) {
      choice.compatible = offer_of(candidates[i]);
      break;
    }
    // Only the newest candidate is reported as held back. If 1.5.0 and 1.4.0 are each refused by
    // some server and 1.3.0 by none, `held_back` is 1.5.0 and `compatible` is 1.3.0.
    if (i == 0) {
      choice.held_back = offer_of(candidates[i]);
      choice.held_back_by = std::move(holding);
    }
  }
  return choice;
}

}  // namespace nimbrel::app::updates
